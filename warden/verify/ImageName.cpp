// The record name is the kit's text of the device path (UEFI text forms,
// shortcuts allowed), so a record reads as the path a person would type,
// e.g. PciRoot(0x0)/Pci(0x1F,0x2)/\EFI\app.efi.
#include "warden/verify/ImageName.h"

#include "kit/DevicePathText.h"

namespace {

// Device paths reach the handler from the core; nothing past this is read.
#define MAX_NAME_PATH_BYTES 0x10000u

}  // namespace

CHAR16 *ImageNameText(const EFI_DEVICE_PATH_PROTOCOL *File) {
  if (File == nullptr) return nullptr;
  return ConvertDevicePathToText(File, MAX_NAME_PATH_BYTES);
}
