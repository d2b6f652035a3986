// Reading a UEFI variable into a pool buffer of the variable's own size.
#pragma once
#include "uefi/Base.h"

// Reads Name/VendorGuid into *Buffer. When *Buffer is NULL the size is reset
// to 0 first; when the buffer is too small it is replaced by a new one of the
// size the variable needs (EFI_OUT_OF_RESOURCES, *Buffer NULL, if that cannot
// be had). The caller frees *Buffer.
EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size, UINT8 **Buffer);
