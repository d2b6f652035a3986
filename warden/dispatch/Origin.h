// Image origin: where an image came from, read from its device path.
#pragma once
#include "warden/dispatch/WardenTypes.h"

// ORIGIN_UNKNOWN for a NULL or malformed path.
ImageOrigin ClassifyImageOrigin(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The interface of Protocol on the handle whose device path covers the start
// of Path (LocateDevicePath, then HandleProtocol), or NULL. Remaining points
// into Path at the first node the handle's own path does not cover.
VOID *FindProtocolOnPath(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID *Protocol,
                         const EFI_DEVICE_PATH_PROTOCOL **Remaining, EFI_HANDLE *Handle);
