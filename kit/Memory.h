// Memory copy, fill and compare. Overlapping copies are handled.
#pragma once
#include "uefi/Base.h"

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B);
VOID *CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source);
// String lengths in characters; 0 for NULL.
UINTN AsciiStrLen(const CHAR8 *String);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);
UINTN StrLen(const CHAR16 *String);
// Pool helpers over gBS; NULL when the allocation fails.
VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateRuntimePool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Source);
VOID FreePool(VOID *Buffer);
