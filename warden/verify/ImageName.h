// The name an image's execution-information records carry: the text form of
// its device path.
#pragma once
#include "uefi/DevicePath.h"

// A new pool string, or NULL for a NULL path or when no text can be made.
CHAR16 *ImageNameText(const EFI_DEVICE_PATH_PROTOCOL *File);
