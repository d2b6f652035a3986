// Lookups in the ME vendor's image formats. Each works on a buffer and its
// 32-bit length, reads nothing outside it, and answers with an MEU_STATUS.
#pragma once
#include "board/MeImage.h"
#include "flashwright/me/MeStatus.h"

#define ME_NAME_FTPR ME_FOURCC('F', 'T', 'P', 'R')
#define ME_NAME_NFTP ME_FOURCC('N', 'F', 'T', 'P')
#define ME_NAME_RBEP ME_FOURCC('R', 'B', 'E', 'P')
#define ME_NAME_ISHC ME_FOURCC('I', 'S', 'H', 'C')
#define ME_NAME_LOCL ME_FOURCC('L', 'O', 'C', 'L')
#define ME_NAME_WCOD ME_FOURCC('W', 'C', 'O', 'D')

// The shortest image a lookup reads: up to the end of the table header, so
// that its magic at 16 and its entry count can be read (and a bare
// directory's header at 0).
#define ME_IMAGE_MIN_SIZE 48u

// The word at Offset of Buffer (the caller has checked the bounds).
UINT32 ReadUint32(const VOID *Buffer, UINT32 Offset);
// A + B, FALSE when the sum wraps.
BOOLEAN AddU32(UINT32 A, UINT32 B, UINT32 *Sum);

MEU_STATUS ValidateFpt(const VOID *Image, UINT32 Size, const ME_FPT_HEADER **Header, UINT32 *FptEnd);
const ME_FPT_ENTRY *FindFptEntry(const ME_FPT_HEADER *Header, UINT32 Name);
MEU_STATUS FindManifest(const VOID *Directory, UINT32 Length, UINT32 Name, UINT32 *ManifestOffset);
MEU_STATUS ReadPartitionLength(const VOID *Directory, UINT32 Length, UINT32 Name, UINT32 *PartitionLength);
MEU_STATUS ReadVariantKey(const VOID *Directory, UINT32 Length, UINT32 Name, UINT32 *Key);
MEU_STATUS FindCpdVariant(const VOID *Region, UINT32 Length, UINT32 Name, UINT32 Key, UINT32 *Offset,
                          UINT32 *VariantLength, BOOLEAN *Found);
MEU_STATUS LocatePartition(const VOID *Image, UINT32 Size, UINT32 Name, UINT32 *Offset, UINT32 *PartitionLength);
MEU_STATUS ReadImageVersion(const VOID *Image, UINT32 Size, UINT32 Name, ME_VERSION *Version);

// Name lists tested against a bare partition's own directory name.
BOOLEAN IsCpdLocatableName(UINT32 Name);
BOOLEAN IsCpdPartialUpdateName(UINT32 Name);
BOOLEAN IsCpdFullUpdateName(UINT32 Name);
BOOLEAN IsVariantPartition(UINT32 Name);
