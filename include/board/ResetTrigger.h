// The board's reset trigger: a platform component installs this protocol
// (with no interface of its own) when a reset armed by a driver may happen.
// The platform-specific reset's data is "PCH_RESET" (UCS-2, NUL-terminated)
// followed by gPchResetTypeGuid.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gResetTriggerProtocolGuid = {
    0x0CB05902, 0x3942, 0x43B0, {0x8C, 0xAA, 0x8B, 0xB8, 0x98, 0x5C, 0xA1, 0xEC}};
inline constexpr EFI_GUID gPchResetTypeGuid = {
    0x9DB31B4C, 0xF5EF, 0x48BB, {0x94, 0x2B, 0x18, 0x1F, 0x7E, 0x3A, 0x3E, 0x40}};

#define PCH_RESET_STRING_BYTES 20u
#define PCH_RESET_DATA_SIZE 36u
