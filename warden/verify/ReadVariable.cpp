/*
 * Reads a UEFI variable into the caller's pool buffer, or replaces that buffer with one of the
 * size GetVariable reports when it is missing or too small.
 */
#include "warden/verify/ReadVariable.h"

#include "kit/Entry.h"
#include "kit/Memory.h"

EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size, UINT8 **Buffer) {
  if (*Buffer == nullptr) *Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, VendorGuid, nullptr, Size, *Buffer);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  if (*Buffer != nullptr) FreePool(*Buffer);
  *Buffer = static_cast<UINT8 *>(AllocatePool(*Size));
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // If this read fails, the new buffer still belongs to the caller.
  return gRT->GetVariable(Name, VendorGuid, nullptr, Size, *Buffer);
}
