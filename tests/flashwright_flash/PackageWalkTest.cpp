// How the package walk finds blocks, seen from what the flash service
// receives during an update pass.
#include <ostream>

#include "FlashFixture.h"
#include "support/CaseName.h"

namespace flashtest {
namespace {

using fwtest::PrintTo;

constexpr uint32_t kSmall = ui::kSmallSignedArea;
constexpr uint32_t kLarge = ui::kLargeSignedArea;
constexpr uint32_t kBlockOverhead = ui::kBlockHeaderSize + ui::kBlockTrailerSize;

struct WalkCase {
  const char *name;
  uint32_t signedArea;
  uint32_t firstBlockOffset;
  std::vector<BlockSpec> blocks;
  std::vector<uint32_t> written;  // flash offsets, in the order received
};

class PackageWalkTest : public FlashTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(PackageWalkTest, UpdatePassHandsOverTheBlocksTheWalkFinds) {
  const WalkCase &c = GetParam();
  PackageImage package(c.signedArea);
  package.FirstBlockAt(c.firstBlockOffset);
  for (const BlockSpec &b : c.blocks) package.Add(b);
  const std::vector<uint8_t> image = package.Build();

  ValidateAndUpdate(image);
  EXPECT_EQ(WrittenOffsets(), c.written);
  // A block the walk refuses never reaches the service, not even to be refused there.
  EXPECT_EQ(board_->Service().BlocksRefused(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageWalkTest,
    ::testing::Values(
        WalkCase{"EndMarkerFirst", kSmall, 32, {}, {}},
        // Positions sum data sizes only: with the control sections counted
        // the third block would sit at 0x60000, which no pass writes.
        WalkCase{"PositionIgnoresControlSize",
                 kSmall,
                 32,
                 {{0x0, 0x10000, 0x20000}, {0x10000, 0x10000, 0x20000}, {0x20000, 0x10000, 0x20000}},
                 {0x0, 0x10000, 0x20000}},
        // A block is placed by where it starts: 0x30000 belongs to the range
        // ending at 0x40000, 0x40000 to the next one (written later), 0x58000
        // to it too although it runs past its end, and 0x68000 to none.
        WalkCase{"RangeEdges",
                 kSmall,
                 32,
                 {{0x0, 0x10000},
                  {0x10000, 0x10000},
                  {0x20000, 0x10000},
                  {0x30000, 0x10000},
                  {0x40000, 0x10000},
                  {0x50000, 0x8000},
                  {0x58000, 0x10000},
                  {0x68000, 0x1000}},
                 {0x0, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x58000}},
        // Header cut by the end of a small image's signed area, through its ControlSize.
        WalkCase{"HeaderPastSignedArea", kSmall, kSmall - 30, {{0x0, 0x100}}, {}},
        // Header inside, body and trailer past it.
        WalkCase{"BodyPastSignedArea", kSmall, kSmall - 0x100, {{0x0, 0x100}}, {}},
        // In a large image the same block lies inside the signed area.
        WalkCase{"BodyInsideLargeSignedArea", kLarge, kSmall - 0x100, {{0x0, 0x100}}, {0x0}},
        WalkCase{"HeaderPastLargeSignedArea", kLarge, kLarge - 30, {{0x0, 0x100}}, {}},
        // The package-area bound applies to the blocks after the first: a
        // large image's first block may start past 0xD10000.
        WalkCase{"FirstBlockPastPackageAreaEnd", kLarge, kSmall + 0x1000, {{0x0, 0x100}, {0x100, 0x100}}, {0x0}},
        // The package area ends at 0xD10000 whatever the signed area: a
        // block that would start there is not looked at.
        WalkCase{"NextBlockAtPackageAreaEnd",
                 kLarge,
                 kSmall - kBlockOverhead - 0x100,
                 {{0x0, 0x100}, {0x100, 0x100}},
                 {0x0}}),
    fwtest::CaseName());

// Block indices are 8 bits: the 257th block is never looked at.
TEST_F(FlashTest, WalkStopsAfterIndex255) {
  PackageImage package;
  for (uint32_t i = 0; i < 257; ++i) package.Add({i * 0x100, 0x100});
  ValidateAndUpdate(package.Build());

  const std::vector<uint32_t> written = WrittenOffsets();
  ASSERT_EQ(written.size(), 256u);
  EXPECT_EQ(written.front(), 0u);
  EXPECT_EQ(written.back(), 255u * 0x100);
}

}  // namespace
}  // namespace flashtest
