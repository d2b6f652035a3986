// The ME files of the update image's firmware volume area and their payloads.
#pragma once
#include "board/UpdateImage.h"
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"

// The first file named Name in the volumes of the area that Volume's
// FvLength covers, bounded by AreaLength (the bytes of the signed area from
// Volume on). Only files that lie wholly inside their volume are returned.
const EFI_FFS_FILE_HEADER *FindMeFile(const EFI_FIRMWARE_VOLUME_HEADER *Volume, UINT32 AreaLength,
                                      const EFI_GUID *Name);

// The file's payload (of FileSize bytes, header included) in a pool buffer
// of its own that the caller frees; NULL with size 0 for an empty payload.
EFI_STATUS ExtractFilePayload(const EFI_FFS_FILE_HEADER *File, UINT32 FileSize, VOID **Payload, UINTN *PayloadSize);
