// PI firmware volume header, as it lies at the start of a volume in memory.
#pragma once
#include "uefi/Base.h"

// Describes the header from which a reader recognises a firmware volume and finds its files. The
// signature identifies the header, the file system GUID tells how the contents are formatted, and
// the length fields bound the header and the whole volume. Packing and the asserts keep the struct
// equal to the stored bytes.
typedef UINT32 EFI_FVB_ATTRIBUTES_2;

#define EFI_FVH_SIGNATURE 0x4856465Fu  // "_FVH"
#define EFI_FVH_REVISION 0x02

inline constexpr EFI_GUID gEfiFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr EFI_GUID gEfiFirmwareFileSystem3Guid = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

#pragma pack(push, 1)
struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8, "block map entry");

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;
  // Chosen so that the 16-bit words over HeaderLength bytes add up to zero modulo 0x10000.
  UINT16 Checksum;
  // Offset from the start of the volume; zero means that there is no extended header.
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  // The struct counts one entry, so its size of 64 is not the real header size: one run plus the
  // terminator gives 56 + 2 * 8 = 72, which HeaderLength reports.
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];  // ends with a {0, 0} entry
};
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16, "FV header");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "FV header");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "FV header");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44, "FV header");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "FV header");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52, "FV header");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "FV header");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56, "FV header");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "FV header");
#pragma pack(pop)
