// Package walk. Every lookup starts again at block 0 and keeps no state.
#include "flashwright/flash/Package.h"

#include "flashwright/checks/SecureLoad.h"
#include "kit/Memory.h"

// The image's length is not known here; its signed area is the part that is
// known to be there (the run has located it before any pass walks).
static UINT64 ReadableEnd(const VOID *Image) {
  UINT32 SignedArea = LocateSignedArea(Image);
  return SignedArea != 0 ? SignedArea : PACKAGE_AREA_END;
}

UINT32 FindPackageBlock(const VOID *Image, UINT8 Index, UINT32 *FlashPosition, const PACKAGE_BLOCK_HEADER **Block) {
  const auto *Bytes = static_cast<const UINT8 *>(Image);
  const auto *Container = static_cast<const PACKAGE_CONTAINER *>(Image);
  if (CompareMem(Container->Magic, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE) != 0) return PACKAGE_ERR_MAGIC;

  const UINT64 Limit = ReadableEnd(Image);
  // 64-bit offsets: a huge size must end the walk, not wrap to a small offset.
  UINT64 Offset = Container->FirstBlockOffset;
  UINT32 Position = 0;
  for (UINT32 Current = 0;; ++Current) {
    if (Offset + PACKAGE_BLOCK_HEADER_SIZE > Limit) return PACKAGE_ERR_END;
    const auto *Header = reinterpret_cast<const PACKAGE_BLOCK_HEADER *>(Bytes + Offset);
    if (Header->ControlSize == PACKAGE_END_MARKER) return PACKAGE_ERR_END;

    const UINT64 BlockEnd = Offset + PackageBlockBodyEnd(Header) + PACKAGE_BLOCK_TRAILER_SIZE;
    if (Current == Index) {
      // The block's body and trailer are read by the writer; they must be there too.
      if (BlockEnd > Limit) return PACKAGE_ERR_END;
      *FlashPosition = Position;
      *Block = Header;
      return PACKAGE_FOUND;
    }

    Position += Header->DataSize;
    Offset = BlockEnd;
    if (Offset >= PACKAGE_AREA_END) return PACKAGE_ERR_END;
  }
}
