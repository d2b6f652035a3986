// The signed flash package at the start of an update image: a container
// magic and a chain of blocks, each a fixed header, a body (control section
// then data section) and a fixed trailer.
#pragma once
#include "board/UpdateImage.h"

#define PACKAGE_MAX_INDEX 255u

// Walk results; they stay inside the run.
#define PACKAGE_FOUND 0u
#define PACKAGE_ERR_MAGIC 0x80000002u
#define PACKAGE_ERR_END 0x80000014u

// Finds block Index. On PACKAGE_FOUND, FlashPosition receives the sum of the
// data sizes of the blocks before it (its offset in the flash data stream)
// and Block its address; otherwise neither is written. A block whose header,
// body or trailer would lie past the image's signed area ends the package.
UINT32 FindPackageBlock(const VOID *Image, UINT8 Index, UINT32 *FlashPosition, const PACKAGE_BLOCK_HEADER **Block);
