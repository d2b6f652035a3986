// Deferred Image Load protocol: the list of images refused before End-of-DXE,
// read by the boot manager so it can load them again later.
#pragma once
#include "uefi/DevicePath.h"

inline constexpr EFI_GUID gEfiDeferredImageLoadProtocolGuid = {
    0x15853D7C, 0x3DDF, 0x43E0, {0xA1, 0xCB, 0xEB, 0xF8, 0x5B, 0x8F, 0x87, 0x2C}};

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL;

// ImageDevicePath receives the list's own copy; the caller must not free it.
typedef EFI_STATUS(EFIAPI *EFI_DEFERRED_IMAGE_INFO)(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, UINTN ImageIndex,
                                                    EFI_DEVICE_PATH_PROTOCOL **ImageDevicePath, VOID **Image,
                                                    UINTN *ImageSize, BOOLEAN *BootOption);

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  EFI_DEFERRED_IMAGE_INFO GetImageInfo;
};
static_assert(sizeof(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL) == 8, "deferred image load protocol layout");
