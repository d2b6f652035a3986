// Trusted firmware volumes: the volumes installed before ready-to-boot that
// lie in a trusted flash area or were extracted from a trusted volume.
#pragma once
#include "uefi/Base.h"

// Creates the ready-to-boot event and the firmware-volume notification; the
// notification runs at once for the volumes already installed.
VOID StartFirmwareVolumeTracking();

// Membership of TrustedFvList. Safe to call at any TPL: the scan cannot be
// preempted by the notification that grows the list.
BOOLEAN IsInTrustedFvList(EFI_HANDLE Handle);

// Whether the volume on Handle (which carries FV2) is trusted.
BOOLEAN IsTrustedFv(EFI_HANDLE Handle);

// The FV2 handle whose device path ends with Fv(Name), or NULL.
EFI_HANDLE FindFvHandleByName(const EFI_GUID *Name);
