// .efi driver images in one boot: each load maps a fresh copy with the PE
// loader, creates its image handle with EFI_LOADED_IMAGE_PROTOCOL (the real
// ImageBase and ImageSize) and calls its entry point through its EFIAPI
// pointer inside Platform::Call, with the hardware traps of EfiTraps open for
// the whole boot.
//
// Declare it before the Platform it serves: the platform's protocol database
// points into the images, so the platform must go first.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include "uefi/LoadedImage.h"
}
#include "platform/core/EfiTraps.h"
#include "platform/core/PeLoader.h"
#include "platform/core/Platform.h"

namespace platform {

class EfiBoot {
 public:
  EfiBoot() = default;
  ~EfiBoot();
  EfiBoot(const EfiBoot &) = delete;
  EfiBoot &operator=(const EfiBoot &) = delete;

  LoadedDriver Load(Platform &platform, const std::string &path, const PeLoadOptions &options = {});
  // The same for an image file already in memory; path names it.
  LoadedDriver Load(Platform &platform, const std::string &path, std::span<const uint8_t> file,
                    const PeLoadOptions &options = {});
  // nullptr before the first load.
  EfiTraps *Traps() { return traps_.get(); }
  struct Image {
    std::unique_ptr<PeImage> pe;
    EFI_LOADED_IMAGE_PROTOCOL loaded{};
    std::vector<uint8_t> filePath;
    EFI_HANDLE handle = nullptr;
  };
  const std::vector<std::unique_ptr<Image>> &Images() const { return images_; }

 private:
  std::unique_ptr<EfiTraps> traps_;
  std::vector<std::unique_ptr<Image>> images_;
};

// A media file-path node naming the file of path, then End Entire.
std::vector<uint8_t> FilePathNode(const std::string &path);

}  // namespace platform
