// DXE SMM Ready To Lock protocol (PI): installed just before SMRAM is locked.
// Only its installation matters; it has no members.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gEfiDxeSmmReadyToLockProtocolGuid = {
    0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}};
