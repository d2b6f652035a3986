// The read callback the handler gives the kit's image-information routine:
// it reads only within the file under verification (VerifyState.ImageSize).
#pragma once
#include "uefi/Base.h"

EFI_STATUS EFIAPI ImageReadBounded(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);
