// What the ME's status registers show while it applies an image, as the
// completion polling reads them: a phase other than 7 with the update bit
// set reports no percentage yet, and 100 % without the final bit is 0 %
// with no reply read.
#include <gtest/gtest.h>

#include <algorithm>

#include "flashwright_me/MeFixture.h"

namespace metest {
namespace {

constexpr uint64_t kSecond = 1'000'000'000ull;
// Polls of 250 us in a second of virtual time, with room for the rest of each poll.
constexpr long kPollsInASecond = 3000;

std::vector<uint8_t> NewerImage() { return ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer))); }

void ExpectApplied(const pb::ManagementEngine &me, const Outcome &o) {
  ASSERT_EQ(me.Transfers().size(), 1u);
  for (const auto &p : me.State().partitions) EXPECT_EQ(pb::VersionText(p.version), pb::VersionText(kNewer)) << p.name;
  EXPECT_TRUE(me.EndReplyRead());
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

TEST_F(MeTest, AnotherPhaseWhileApplyingLeavesTheMesShareWhole) {
  me_.SetEarlyPhase(3, kSecond);
  Outcome o = Run(NewerImage());
  ExpectApplied(me_, o);
  EXPECT_GE(std::count(o.pendingSeen.begin(), o.pendingSeen.end(), kMeUnits), kPollsInASecond);
}

TEST_F(MeTest, OneHundredPercentWithoutTheFinalBitIsZeroPercent) {
  me_.SetFinalBitDelay(kSecond);
  Outcome o = Run(NewerImage());
  ExpectApplied(me_, o);
  // The share came down with the ME's percentage, went back up to whole for
  // that second, and came off when the final bit showed.
  const auto low = std::find_if(o.pendingSeen.begin(), o.pendingSeen.end(), [](int32_t v) { return v < kMeUnits / 2; });
  ASSERT_NE(low, o.pendingSeen.end());
  EXPECT_GE(std::count(low, o.pendingSeen.end(), kMeUnits), kPollsInASecond);
  EXPECT_EQ(o.pendingSeen.back(), 0);
}

}  // namespace
}  // namespace metest
