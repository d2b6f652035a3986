// The running firmware's BIOS tag must name this board's project twice and
// its vendor once, and must not be flagged outdated. The tag is read from the
// memory-mapped BIOS region, never from the update image.
#include "flashwright/checks/BiosTag.h"

#include "flashwright/BoardConfig.h"
#include "flashwright/service/RunState.h"
#include "kit/Hw.h"
#include "kit/Memory.h"

static constexpr UINT32 ProjectNameAt = __builtin_offsetof(BIOS_TAG, ProjectName);
static constexpr UINT32 ProjectName2At = __builtin_offsetof(BIOS_TAG, ProjectName2);
static constexpr UINT32 VendorNameAt = __builtin_offsetof(BIOS_TAG, VendorName);
static constexpr UINT32 OutdatedFlagAt = __builtin_offsetof(BIOS_TAG, OutdatedFlag);

// The check reads the tag up to the vendor name's terminator.
static constexpr UINT32 TagReadLength = VendorNameAt + sizeof(BOARD_VENDOR_NAME);
static_assert(ProjectName2At + sizeof(BOARD_PROJECT_NAME) <= TagReadLength, "tag read covers every field");

// Offset of the lowest signature lying wholly inside the window, or
// BIOS_TAG_WINDOW_SIZE when there is none.
static UINT32 FindTagOffset(const UINT8 *Window) {
  for (UINT32 Offset = 0; Offset <= BIOS_TAG_WINDOW_SIZE - BIOS_TAG_SIGNATURE_SIZE; ++Offset) {
    if (CompareMem(Window + Offset, BIOS_TAG_SIGNATURE, BIOS_TAG_SIGNATURE_SIZE) == 0) return Offset;
  }
  return BIOS_TAG_WINDOW_SIZE;
}

// Exact match including the expected name's terminator: a longer field or a
// shorter prefix both differ.
static BOOLEAN FieldIs(const UINT8 *Tag, UINT32 FieldOffset, const CHAR8 *Expected, UINTN ExpectedSize) {
  return CompareMem(Tag + FieldOffset, Expected, ExpectedSize) == 0 ? TRUE : FALSE;
}

UINT32 CheckBiosTag() {
  const auto *Window = static_cast<const UINT8 *>(PhysicalWindow(gRun.TagWindowBase, BIOS_TAG_WINDOW_SIZE));
  if (Window == nullptr) return UPDATE_ERR_TAG_MISSING;

  UINT32 Offset = FindTagOffset(Window);
  if (Offset == BIOS_TAG_WINDOW_SIZE) return UPDATE_ERR_TAG_MISSING;

  // A tag near the end of the window has its fields past it, in the BIOS
  // region that follows; map the tag's own bytes so they are read where
  // they lie instead of past the window.
  const auto *Tag = static_cast<const UINT8 *>(PhysicalWindow(gRun.TagWindowBase + Offset, TagReadLength));
  if (Tag == nullptr) return UPDATE_ERR_TAG_PROJECT;

  if (!FieldIs(Tag, ProjectNameAt, BOARD_PROJECT_NAME, sizeof(BOARD_PROJECT_NAME))) return UPDATE_ERR_TAG_PROJECT;
  if (!FieldIs(Tag, ProjectName2At, BOARD_PROJECT_NAME, sizeof(BOARD_PROJECT_NAME))) return UPDATE_ERR_TAG_PROJECT2;
  if (!FieldIs(Tag, VendorNameAt, BOARD_VENDOR_NAME, sizeof(BOARD_VENDOR_NAME))) return UPDATE_ERR_TAG_VENDOR;

  // Written before the flag is tested: it stays through the write phase.
  ReportStatusText("Image outdated. ");
  if (Tag[OutdatedFlagAt] != 0) return UPDATE_ERR_IMAGE_OUTDATED;
  return UPDATE_OK;
}
