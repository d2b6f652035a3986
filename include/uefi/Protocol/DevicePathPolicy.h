// Device-path policy protocol, provided by another platform driver: it can
// veto a device path before an image from it is started or it is connected.
#pragma once
#include "uefi/DevicePath.h"

inline constexpr EFI_GUID gDevicePathPolicyProtocolGuid = {
    0x38D65EC3, 0x8F39, 0x4660, {0xB8, 0xA6, 0xF3, 0x6A, 0xA3, 0x92, 0x54, 0x75}};

// Verdict written by CheckDevicePath.
#define DEVICE_PATH_POLICY_ALLOW 0u
#define DEVICE_PATH_POLICY_REFUSE 1u

struct DEVICE_PATH_POLICY_PROTOCOL;

typedef EFI_STATUS(EFIAPI *DEVICE_PATH_POLICY_CHECK)(DEVICE_PATH_POLICY_PROTOCOL *This,
                                                     const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 *Verdict);

struct DEVICE_PATH_POLICY_PROTOCOL {
  VOID *Reserved;  // first member; not used by this system
  DEVICE_PATH_POLICY_CHECK CheckDevicePath;
};
static_assert(__builtin_offsetof(DEVICE_PATH_POLICY_PROTOCOL, CheckDevicePath) == 8, "policy protocol layout");
