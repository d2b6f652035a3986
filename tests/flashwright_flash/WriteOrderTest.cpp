// One validation pass and one update pass of a complete packed image: what
// the flash service receives, in which order, and what reaches the part.
#include <algorithm>

#include "FlashFixture.h"

namespace flashtest {
namespace {

struct Range {
  uint32_t start, length;
};

// The region passes' ranges in the order an update pass writes them.
const std::vector<Range> kWriteOrder = {
    {0xA00000, 0x1F0000}, {0x9C0000, 0x20000},  {0xBF0000, 0xF0000},  {0x9E0000, 0x20000},
    {0x6F0000, 0x1F0000}, {0x8E0000, 0xE0000},  {0x0, 0x40000},       {0x270000, 0xD0000},
    {0x170000, 0x100000}, {0x4F0000, 0x200000}, {0x340000, 0x1B0000}, {0x40000, 0x20000},
};

std::vector<uint32_t> ExpectedOffsets() {
  std::vector<uint32_t> offsets;
  for (const Range &r : kWriteOrder) {
    for (uint32_t at = r.start; at < r.start + r.length; at += ui::kBlockDataSize) offsets.push_back(at);
  }
  return offsets;
}

bool Written(uint32_t flashOffset) {
  return std::any_of(kWriteOrder.begin(), kWriteOrder.end(),
                     [&](const Range &r) { return flashOffset >= r.start && flashOffset - r.start < r.length; });
}

using FullImageTest = FlashTest;

TEST_F(FullImageTest, ValidationPassCountsEverythingAndWritesNothing) {
  const std::vector<uint8_t> before = board_->Flash().Contents();
  board_->CmosRam().SetByte(0x60, 0xA5);
  platform_->Io().ClearLog();

  ASSERT_EQ(Validate(FullImage()), UPDATE_OK);
  EXPECT_EQ(PendingUnits(), int32_t(kRegionUnits + kMeUnits));
  EXPECT_EQ(PendingUnits(), 4560);
  EXPECT_TRUE(Records().empty()) << "a validation pass makes no progress callback";
  EXPECT_EQ(board_->Service().BlocksWritten(), 0u);
  EXPECT_EQ(board_->Service().BlocksRefused(), 0u) << "nothing was handed to the flash service";
  EXPECT_EQ(board_->Smm().Stats().phaseBegins, 0u);
  EXPECT_EQ(board_->Smm().Stats().phaseEnds, 0u);
  EXPECT_TRUE(board_->Flash().Contents() == before);
  EXPECT_EQ(board_->CmosRam().Byte(0x60), 0xA5);
  for (const auto &access : platform_->Io().Log()) {
    EXPECT_FALSE(access.port >= 0x70 && access.port <= 0x73) << "CMOS port " << access.port << " touched";
    EXPECT_NE(access.port, pb::FlashService::kTriggerPort);
  }
}

TEST_F(FullImageTest, UpdatePassWritesTheRangesInTableOrder) {
  const std::vector<uint8_t> before = board_->Flash().Contents();
  ValidateAndUpdate(FullImage());

  EXPECT_EQ(WrittenOffsets(), ExpectedOffsets());
  EXPECT_EQ(board_->Service().BlocksRefused(), 0u);
  EXPECT_EQ(PendingUnits(), 0) << "every unit counted by the validation pass was taken off";

  // Written ranges carry the image's data; everything else (0x60000 to
  // 0x170000, and from 0xCE0000 on, where the BIOS tag lies) is untouched.
  const std::vector<uint8_t> &after = board_->Flash().Contents();
  const std::vector<uint8_t> source = DataFor(0, static_cast<uint32_t>(ui::kFlashSize));
  for (uint32_t at = 0; at < ui::kFlashSize; at += ui::kBlockDataSize) {
    const auto &expected = Written(at) ? source : before;
    EXPECT_TRUE(std::equal(after.begin() + at, after.begin() + at + ui::kBlockDataSize, expected.begin() + at))
        << "flash offset 0x" << std::hex << at << (Written(at) ? " not written" : " overwritten");
  }
}

}  // namespace
}  // namespace flashtest
