// The update image: a container of signed package blocks at its start, the
// ME firmware volume, and the capsule header near the end of its signed area.
// The update driver reads it in memory; the packer writes it; the SMM side
// and the flash service check what the driver hands them from it.
//
//   0x000000  PACKAGE_CONTAINER (FirstBlockOffset, "_ZELPFAT" at 8)
//   First..   blocks: PACKAGE_BLOCK_HEADER, body (control section, then data
//             section), PACKAGE_BLOCK_TRAILER_SIZE trailer; a header whose
//             ControlSize is PACKAGE_END_MARKER ends the package
//   0xD00000  ME_VOLUME_OFFSET: the ME firmware volume of a large image
//   S-0x900   SIGNED_CAPSULE_HEADER
//   S         end of the signed area: SIGNED_AREA_SMALL or SIGNED_AREA_LARGE
#pragma once
#include "uefi/Base.h"

#define PACKAGE_MAGIC "_ZELPFAT"  // no terminator in the image
#define PACKAGE_MAGIC_OFFSET 8u
#define PACKAGE_MAGIC_SIZE 8u

// Only blocks that start below this image offset belong to the package.
#define PACKAGE_AREA_END 0xD10000u
#define PACKAGE_END_MARKER 0xFFFFFFFFu
#define PACKAGE_BLOCK_HEADER_SIZE 48u
#define PACKAGE_BLOCK_TRAILER_SIZE 524u
#define PACKAGE_BLOCK_SIGNATURE "FWBK"  // the packer's; the flash service checks it
#define PACKAGE_CONTAINER_VERSION 1u
#define PACKAGE_BLOCK_VERSION 1u

#define SIGNED_AREA_SMALL 0x00D10000u
#define SIGNED_AREA_LARGE 0x01320000u
// The capsule header sits this far before the end of the signed area.
#define SIGNED_HEADER_DISTANCE 0x900u
#define SIGNED_HEADER_SIZE 0x800u  // its HeaderSize

#define ME_VOLUME_OFFSET 0xD00000u

inline constexpr EFI_GUID gSignedCapsuleGuid = {
    0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};

#pragma pack(push, 1)
// The driver reads FirstBlockOffset and Magic; the rest is the packer's.
struct PACKAGE_CONTAINER {
  UINT32 FirstBlockOffset;  // of block 0 from the start of the image
  UINT32 Version;           // PACKAGE_CONTAINER_VERSION
  UINT8 Magic[PACKAGE_MAGIC_SIZE];
  UINT32 BlockCount;
  UINT32 SignedAreaSize;
  UINT8 Reserved[8];
};
// The driver reads ControlSize and DataSize and hands the rest on whole; the
// flash service writes the data section to FlashOffset.
struct PACKAGE_BLOCK_HEADER {
  CHAR8 Signature[4];  // PACKAGE_BLOCK_SIGNATURE
  UINT16 Version;      // PACKAGE_BLOCK_VERSION
  UINT16 HeaderSize;   // PACKAGE_BLOCK_HEADER_SIZE
  UINT32 FlashOffset;
  UINT32 Flags;
  UINT32 Index;
  UINT8 Reserved1[8];
  UINT32 ControlSize;  // PACKAGE_END_MARKER: no block here, the package ends
  UINT32 DataSize;     // bytes of flash contents in the data section
  UINT8 Reserved2[12];
};
// EFI_CAPSULE_HEADER; the signed area's signature follows it in the board's
// own format (see platform/updateimage/Layout.h).
struct SIGNED_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;  // gSignedCapsuleGuid
  UINT32 HeaderSize;     // SIGNED_HEADER_SIZE
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};
#pragma pack(pop)
static_assert(sizeof(PACKAGE_CONTAINER) == 32, "container head is 32 bytes");
static_assert(__builtin_offsetof(PACKAGE_CONTAINER, FirstBlockOffset) == 0, "container layout");
static_assert(__builtin_offsetof(PACKAGE_CONTAINER, Version) == 4, "container layout");
static_assert(__builtin_offsetof(PACKAGE_CONTAINER, Magic) == PACKAGE_MAGIC_OFFSET, "container layout");
static_assert(__builtin_offsetof(PACKAGE_CONTAINER, BlockCount) == 16, "container layout");
static_assert(__builtin_offsetof(PACKAGE_CONTAINER, SignedAreaSize) == 20, "container layout");
static_assert(sizeof(PACKAGE_BLOCK_HEADER) == PACKAGE_BLOCK_HEADER_SIZE, "block header is 48 bytes");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, Version) == 4, "block header layout");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, HeaderSize) == 6, "block header layout");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, FlashOffset) == 8, "block header layout");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, Flags) == 12, "block header layout");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, Index) == 16, "block header layout");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, ControlSize) == 28, "block header layout");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, DataSize) == 32, "block header layout");
static_assert(sizeof(SIGNED_CAPSULE_HEADER) == 28, "capsule header is 28 bytes");
static_assert(__builtin_offsetof(SIGNED_CAPSULE_HEADER, HeaderSize) == 16, "capsule header layout");
static_assert(__builtin_offsetof(SIGNED_CAPSULE_HEADER, Flags) == 20, "capsule header layout");
static_assert(__builtin_offsetof(SIGNED_CAPSULE_HEADER, CapsuleImageSize) == 24, "capsule header layout");
static_assert(SIGNED_HEADER_DISTANCE >= sizeof(SIGNED_CAPSULE_HEADER), "capsule header lies inside the signed area");
static_assert(PACKAGE_AREA_END == SIGNED_AREA_SMALL, "the package lies inside a small signed area");

// Header plus body: the bytes handed to the flash service's buffer.
inline UINT64 PackageBlockBodyEnd(const PACKAGE_BLOCK_HEADER *Block) {
  return static_cast<UINT64>(PACKAGE_BLOCK_HEADER_SIZE) + Block->ControlSize + Block->DataSize;
}
// Where the capsule header of a signed area of AreaSize bytes starts.
inline constexpr UINT32 SignedHeaderOffset(UINT32 AreaSize) { return AreaSize - SIGNED_HEADER_DISTANCE; }
