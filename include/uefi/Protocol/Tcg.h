// TCG EFI protocol (TPM 1.2 era). Only its presence is looked at: a platform
// that publishes it measures the boot disk's partition table.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gEfiTcgProtocolGuid = {
    0xF541796D, 0xA62E, 0x4954, {0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD}};
