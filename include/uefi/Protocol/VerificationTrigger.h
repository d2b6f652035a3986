// Verification trigger protocol, installed by another platform driver once the
// signature service and the Secure Boot variables are ready. Only its
// installation matters; its interface is not read.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gVerificationTriggerProtocolGuid = {
    0x3AA83745, 0x9454, 0x4F7A, {0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E}};
