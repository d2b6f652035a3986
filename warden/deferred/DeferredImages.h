// Deferred images: until End-of-DXE, images from outside the firmware are
// refused and listed; the boot manager reads the list through the Deferred
// Image Load protocol.
#pragma once
#include "uefi/DevicePath.h"

// EFI_SUCCESS (no path, or End-of-DXE has passed) or EFI_ACCESS_DENIED.
EFI_STATUS CheckImageDeferral(const EFI_DEVICE_PATH_PROTOCOL *File, BOOLEAN BootPolicy);

// Installs the Deferred Image Load protocol on a new handle of its own.
VOID InstallDeferredImageLoad();

// Creates the End-of-DXE notification and the ready-to-lock notification.
VOID CreateDeferralEvents();
