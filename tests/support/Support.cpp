// Shared test fixtures (builders of images, paths and boards) live beside this file.
