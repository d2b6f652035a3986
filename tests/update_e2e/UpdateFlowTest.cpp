// Pack, update, and look at the flash part: the new image in every range the
// passes write, the old contents everywhere else.
#include <algorithm>
#include <cstring>

#include "E2eFixture.h"
#include "support/CaseName.h"

namespace e2e {
namespace {

using fwtest::PrintTo;

// Checks each byte against one of two references: the new image where Written(offset) holds, the
// earlier contents elsewhere. Mismatches are counted and reported once at the end, so a bad update
// gives two totals instead of a failure per byte. before must be at least as long as after, since
// only the size of after is checked.
void ExpectFlashUpdated(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after) {
  ASSERT_EQ(after.size(), NewFlash().size());
  size_t wrongNew = 0, wrongOld = 0;
  uint32_t firstWrong = 0xFFFFFFFF;
  for (uint32_t offset = 0; offset < after.size(); ++offset) {
    const bool ok = Written(offset) ? after[offset] == NewFlash()[offset] : after[offset] == before[offset];
    if (ok) continue;
    (Written(offset) ? wrongNew : wrongOld) += 1;
    // One minimum serves both counts, so the offset printed is the lowest wrong byte of either
    // kind.
    firstWrong = std::min(firstWrong, offset);
  }
  EXPECT_EQ(wrongNew, 0u) << "bytes of written ranges that do not hold the new image, first at 0x" << std::hex
                          << firstWrong;
  EXPECT_EQ(wrongOld, 0u) << "bytes outside the written ranges that changed, first at 0x" << std::hex << firstWrong;
}

class UpdateFlowTest : public ::testing::TestWithParam<bool> {
 protected:
  const std::vector<uint8_t> &Image() const { return GetParam() ? LargeImage() : SmallImage(); }
};

TEST_P(UpdateFlowTest, FlashHoldsTheNewImageWhereThePassesWrite) {
  auto board = MakeBoard();
  // This copy has to be taken before the update runs; it is the reference for the bytes no pass
  // may touch.
  const std::vector<uint8_t> before = board->Flash().Contents();

  RunOutcome run = RunUpdate(*board, Image());

  EXPECT_EQ(run.validate.code, UPDATE_OK);
  EXPECT_EQ(run.validate.statusText, "Image validation sucessfully completed. ");
  EXPECT_EQ(run.validate.pendingUnits, 4560);
  // Stops the test here when no update outcome exists, because the next lines dereference it.
  ASSERT_TRUE(run.update.has_value());
  EXPECT_EQ(run.update->code, UPDATE_OK);
  EXPECT_EQ(run.update->statusText, "BIOS update successfully completed. ");
  ExpectFlashUpdated(before, board->Flash().Contents());
  // 0x60000 is 6 blocks and 0xB70000 is 183, which makes 189.
  EXPECT_EQ(board->Service().BlocksWritten(), 189u);  // 0x60000 + 0xB70000 bytes in 64 KiB blocks
  EXPECT_EQ(board->Service().BlocksRefused(), 0u);
}

TEST_P(UpdateFlowTest, BlocksGoOutInThePassOrder) {
  auto board = MakeBoard();
  RunUpdate(*board, Image());

  // Holds a range index only when it differs from the last one, so blocks in ranges 0, 0, 1 give
  // {0, 1}. A return to an earlier range would add its index again and fail the comparison below.
  std::vector<uint32_t> rangeOrder;
  for (const auto &block : board->Service().Written()) {
    for (size_t r = 0; r < kPassRanges.size(); ++r) {
      const Range &range = kPassRanges[r];
      // The start is compared first so that the unsigned subtraction cannot wrap for a block below
      // the range.
      if (block.flashOffset < range.start || block.flashOffset - range.start >= range.length) continue;
      if (rangeOrder.empty() || rangeOrder.back() != r) rangeOrder.push_back(static_cast<uint32_t>(r));
    }
  }
  EXPECT_EQ(rangeOrder, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_P(UpdateFlowTest, CmosByte60HoldsTheWritePhaseInSeconds) {
  auto board = MakeBoard();
  RunUpdate(*board, Image());
  // The part's erase and program time dominates the write phase.
  const uint64_t busySeconds = board->Service().BusyNs() / 1'000'000'000;
  // The lower bound keeps the next two checks from passing on a byte left at zero.
  EXPECT_GE(busySeconds, 40u);
  EXPECT_GE(board->CmosRam().Byte(0x60), busySeconds);
  // busySeconds is rounded down, and the phase may take a little longer than the part's busy time,
  // hence one second of slack.
  EXPECT_LE(board->CmosRam().Byte(0x60), busySeconds + 1);
}

INSTANTIATE_TEST_SUITE_P(Images, UpdateFlowTest, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Large" : "Small"); });

TEST(UpdateFlow, SecondUpdateWithTheSameImageLeavesTheFlashAsItWas) {
  auto board = MakeBoard();
  RunUpdate(*board, SmallImage());
  // Taken between the two runs on the same board, so the second update starts from a part already
  // holding the new image.
  const std::vector<uint8_t> once = board->Flash().Contents();
  RunOutcome again = RunUpdate(*board, SmallImage());
  ASSERT_TRUE(again.update.has_value());
  EXPECT_EQ(again.update->code, UPDATE_OK);
  EXPECT_EQ(board->Flash().Contents(), once);
}

struct TagCase {
  const char *name;
  std::optional<pb::BiosTag> tag;
  uint32_t code;
  const char *statusText;
};

pb::BiosTag Tag(const char *project, const char *project2, const char *vendor, uint8_t outdated) {
  pb::BiosTag tag;
  tag.projectName = project;
  tag.projectName2 = project2;
  tag.vendorName = vendor;
  tag.outdatedFlag = outdated;
  return tag;
}

class BiosTagRefusalTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(BiosTagRefusalTest, ValidateRefusesAndTheFlashStaysAsItWas) {
  auto board = MakeBoard(GetParam().tag);
  const std::vector<uint8_t> before = board->Flash().Contents();

  RunOutcome run = RunUpdate(*board, SmallImage());

  EXPECT_EQ(run.validate.code, GetParam().code);
  EXPECT_EQ(run.validate.statusText, GetParam().statusText);
  EXPECT_FALSE(run.update.has_value());
  EXPECT_EQ(board->Flash().Contents(), before);
  // No phase may have begun, which shows the refusal comes before any writing and not after a
  // write that was undone.
  EXPECT_EQ(board->Smm().Stats().phaseBegins, 0u);
}

INSTANTIATE_TEST_SUITE_P(Tags, BiosTagRefusalTest,
                         ::testing::Values(TagCase{"OtherProject", Tag("VX3318QM", "VX3318QM", "ORVA", 0), 0x80000002,
                                                   "Image integrity check failed."},
                                           TagCase{"OtherSecondProject", Tag("VX3318QL", "VX3318", "ORVA", 0),
                                                   0x80000003, "Image integrity check failed."},
                                           TagCase{"OtherVendor", Tag("VX3318QL", "VX3318QL", "ORVB", 0), 0x80000004,
                                                   "Image integrity check failed."},
                                           TagCase{"Outdated", Tag("VX3318QL", "VX3318QL", "ORVA", 0x80), 0x80000005,
                                                   "Image outdated. "},
                                           TagCase{"NoTag", std::nullopt, 0x80000010, "Image integrity check failed."}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
