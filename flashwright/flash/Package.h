// The signed flash package at the start of an update image: a container
// magic and a chain of blocks, each a fixed header, a body (control section
// then data section) and a fixed trailer.
#pragma once
#include "uefi/Base.h"

#define PACKAGE_MAGIC "_ZELPFAT"
#define PACKAGE_MAGIC_OFFSET 8u
#define PACKAGE_MAGIC_SIZE 8u

// Only blocks that start below this image offset belong to the package.
#define PACKAGE_AREA_END 0xD10000u
#define PACKAGE_END_MARKER 0xFFFFFFFFu
#define PACKAGE_BLOCK_HEADER_SIZE 48u
#define PACKAGE_BLOCK_TRAILER_SIZE 524u
#define PACKAGE_MAX_INDEX 255u

// Walk results; they stay inside the run.
#define PACKAGE_FOUND 0u
#define PACKAGE_ERR_MAGIC 0x80000002u
#define PACKAGE_ERR_END 0x80000014u

#pragma pack(push, 1)
struct PACKAGE_CONTAINER {
  UINT32 FirstBlockOffset;
  UINT32 Reserved;
  UINT8 Magic[PACKAGE_MAGIC_SIZE];
};
struct PACKAGE_BLOCK_HEADER {
  UINT8 Reserved1[28];
  UINT32 ControlSize;  // PACKAGE_END_MARKER: no block here, the package ends
  UINT32 DataSize;     // bytes of flash contents in the data section
  UINT8 Reserved2[12];
};
#pragma pack(pop)
static_assert(sizeof(PACKAGE_CONTAINER) == 16, "container head is 16 bytes");
static_assert(__builtin_offsetof(PACKAGE_CONTAINER, FirstBlockOffset) == 0, "container layout");
static_assert(__builtin_offsetof(PACKAGE_CONTAINER, Magic) == PACKAGE_MAGIC_OFFSET, "container layout");
static_assert(sizeof(PACKAGE_BLOCK_HEADER) == PACKAGE_BLOCK_HEADER_SIZE, "block header is 48 bytes");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, ControlSize) == 28, "block header layout");
static_assert(__builtin_offsetof(PACKAGE_BLOCK_HEADER, DataSize) == 32, "block header layout");

// Finds block Index. On PACKAGE_FOUND, FlashPosition receives the sum of the
// data sizes of the blocks before it (its offset in the flash data stream)
// and Block its address; otherwise neither is written. A block whose header,
// body or trailer would lie past the image's signed area ends the package.
UINT32 FindPackageBlock(const VOID *Image, UINT8 Index, UINT32 *FlashPosition, const PACKAGE_BLOCK_HEADER **Block);

// Header plus body: the bytes handed to the flash service's buffer.
inline UINT64 PackageBlockBodyEnd(const PACKAGE_BLOCK_HEADER *Block) {
  return static_cast<UINT64>(PACKAGE_BLOCK_HEADER_SIZE) + Block->ControlSize + Block->DataSize;
}
