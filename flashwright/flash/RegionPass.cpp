// Region passes. Each owns fixed ranges of the flash data stream: a
// validation pass only counts their size, an update pass writes the blocks
// that start inside them, range by range in the order listed.
#include "flashwright/flash/RegionPass.h"

#include "flashwright/flash/Package.h"
#include "flashwright/flash/WriteBlock.h"
#include "flashwright/flash/WritePhase.h"
#include "flashwright/service/RunState.h"

namespace {

struct REGION_RANGE {
  UINT32 Start;
  UINT32 Length;
};

template <UINTN Count>
constexpr UINT32 TotalLength(const REGION_RANGE (&Ranges)[Count]) {
  UINT32 Total = 0;
  for (const REGION_RANGE &Range : Ranges) Total += Range.Length;
  return Total;
}

constexpr REGION_RANGE Pass1[] = {{0xA00000, 0x1F0000}, {0x9C0000, 0x20000}, {0xBF0000, 0xF0000}};
constexpr REGION_RANGE Pass2[] = {{0x9E0000, 0x20000}};
constexpr REGION_RANGE Pass3[] = {{0x6F0000, 0x1F0000}};
constexpr REGION_RANGE Pass4[] = {{0x8E0000, 0xE0000}};
constexpr REGION_RANGE Pass5[] = {{0x0, 0x40000}};
constexpr REGION_RANGE Pass6[] = {{0x270000, 0xD0000}};
constexpr REGION_RANGE Pass7[] = {{0x170000, 0x100000}};
constexpr REGION_RANGE Pass8[] = {{0x4F0000, 0x200000}};
constexpr REGION_RANGE Pass9[] = {{0x340000, 0x1B0000}};
constexpr REGION_RANGE Pass10[] = {{0x40000, 0x20000}};
static_assert(TotalLength(Pass1) == 0x300000, "first pass covers 3 MiB");

template <UINTN Count, const REGION_RANGE (&Ranges)[Count]>
UINT32 RegionPass(const VOID *Image, UINT64 BiosRegionBase, UINT32 Flags, const VOID *Table) {
  (void)BiosRegionBase;
  (void)Table;
  if (IsValidationPass(Flags)) {
    AddPendingUnits(UnitsOf4K(TotalLength(Ranges)));
    return 0;
  }
  UINT32 Result = 0;
  for (const REGION_RANGE &Range : Ranges) Result = DispatchRegion(Image, Range.Start, Range.Length);
  return Result;
}

}  // namespace

UINT32 DispatchRegion(const VOID *Image, UINT32 Start, UINT32 Length) {
  for (UINT32 Index = 0; Index <= PACKAGE_MAX_INDEX; ++Index) {
    UINT32 Position = 0;
    const PACKAGE_BLOCK_HEADER *Block = nullptr;
    UINT32 Walk = FindPackageBlock(Image, static_cast<UINT8>(Index), &Position, &Block);
    if (Walk != PACKAGE_FOUND) return Walk;
    // Only the starting position decides; a block is written whole.
    if (Position < Start || Position - Start >= Length) continue;
    // The service's answer does not stop the pass: the work is counted done.
    (void)WriteBlock(Block);
    SubtractPendingUnits(UnitsOf4K(Block->DataSize));
    ReportProgress();
  }
  return PACKAGE_FOUND;
}

const REGION_PASS RegionPassTable[] = {
    RegionPass<3, Pass1>, RegionPass<1, Pass2>,  RegionPass<1, Pass3>, RegionPass<1, Pass4>,
    RegionPass<1, Pass5>, RegionPass<1, Pass6>,  RegionPass<1, Pass7>, RegionPass<1, Pass8>,
    RegionPass<1, Pass9>, RegionPass<1, Pass10>, MeRegionPass,         nullptr,
};
static_assert(sizeof(RegionPassTable) / sizeof(RegionPassTable[0]) == 12, "eleven passes and the end entry");
