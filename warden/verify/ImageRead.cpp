/*
 * Copies a span of the image only when all of it lies within VerifyState.ImageSize, which must
 * therefore be set before the first read.
 */
#include "warden/verify/ImageRead.h"

#include "kit/Memory.h"
#include "warden/verify/VerifyState.h"

EFI_STATUS EFIAPI ImageReadBounded(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  if (FileHandle == nullptr || ReadSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Offsets are 32-bit in a PE file; neither sum below can wrap.
  if (FileOffset > 0xFFFFFFFFull || 0xFFFFFFFFull - FileOffset < *ReadSize) return EFI_INVALID_PARAMETER;
  if (FileOffset + *ReadSize > VerifyState.ImageSize) return EFI_INVALID_PARAMETER;
  // Also refuses a zero-byte read right at the end of the file, which the check above lets
  // through.
  if (FileOffset >= VerifyState.ImageSize) return EFI_INVALID_PARAMETER;
  CopyMem(Buffer, static_cast<UINT8 *>(FileHandle) + FileOffset, *ReadSize);
  return EFI_SUCCESS;
}
