// The completion polling ends on the ME's final reply only when a poll read
// that reply. A poll that read only the status registers (the ME reports a
// percentage) goes on polling, even when no update connection is open: no
// transfer was needed, or a failed one closed it. The ME's percentage then
// shows in PendingUnits, and when the registers end the update the final
// read finds no connection and the ME's share comes off as a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "flashwright_me/MeFixture.h"
#include "support/CaseName.h"

namespace metest {
namespace {

using fwtest::PrintTo;

// The ME's share at 40 %: 1536 - (1536 * 40) / 100.
constexpr int32_t kShareAtForty = kMeUnits - (kMeUnits * 40) / 100;
static_assert(kShareAtForty == 922);

class MeFinalReplyTest : public MeTest {
 protected:
  void TearDown() override {
    app_.reset();
    MeTest::TearDown();
  }

  // Validate, then Update with a callback that records PendingUnits at every
  // record and then calls onRecord with it.
  std::vector<int32_t> RunUpdate(const std::vector<uint8_t> &image) {
    app_.reset();
    Shutdown();
    platform_ = std::make_unique<platform::Platform>();
    board_->Attach(*platform_);
    EXPECT_TRUE(platform_->LoadDriver(platform::Platform::DriverPath("Flashwright")).started);
    app_ = std::make_unique<platform::UpdateApplication>(*platform_);
    if (!app_->Locate()) {
      ADD_FAILURE() << "FLASH_UPDATE_PROTOCOL is not installed";
      return {};
    }
    app_->SetCallerRevision(0x0202);
    EXPECT_EQ(app_->Validate(image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
    seen_.clear();
    self_ = this;
    update_ = app_->Update(image.data(), OnProgress, UPDATE_FLAG_VERIFY_IN_VALIDATE);
    self_ = nullptr;
    return seen_;
  }

  std::function<void(int32_t pending)> onRecord;
  std::optional<uint32_t> update_;
  std::unique_ptr<platform::UpdateApplication> app_;

 private:
  static VOID EFIAPI OnProgress(CONST VOID *) {
    const int32_t pending = self_->app_->PendingUnits();
    self_->seen_.push_back(pending);
    if (self_->onRecord) self_->onRecord(pending);
  }
  std::vector<int32_t> seen_;
  static MeFinalReplyTest *self_;
};

MeFinalReplyTest *MeFinalReplyTest::self_ = nullptr;

struct RegisterCase {
  const char *name;
  uint32_t r1;         // status register 1 while the ME reports 40 %
  bool transferFails;  // a transfer was needed and failed (else none was needed)
};

class MeRegisterOnlyPollTest : public MeFinalReplyTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(MeRegisterOnlyPollTest, APercentageWithoutAConnectionKeepsThePollingGoing) {
  const RegisterCase &c = GetParam();
  const uint32_t fortyPercent = FWSTS2_PHASE_UPDATE << FWSTS2_PHASE_SHIFT | 40u << FWSTS2_PROGRESS_SHIFT;
  me_.SetIdleStatus(1, c.r1);
  me_.SetIdleStatus(2, fortyPercent);
  if (c.transferFails) me_.SetFault(pb::MeFault::DataReplyFails);
  // Once the ME's 40 % has shown, its registers stop reporting an update.
  onRecord = [&](int32_t pending) {
    if (pending == kShareAtForty) me_.SetIdleStatus(2, 0);
  };
  const auto &version = c.transferFails ? kNewer : kRunning;
  std::vector<int32_t> seen = RunUpdate(ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(version))));
  ASSERT_EQ(update_, UPDATE_OK);
  EXPECT_EQ(Sent(me_, "fwu start"), c.transferFails);
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(std::find(seen.begin(), seen.end(), kShareAtForty), seen.end())
      << "the ME's 40 % never reached PendingUnits: the polling stopped at the first poll";
  // Nothing was applied: no record may show the ME's share as done before
  // the polling failed.
  const auto at40 = std::find(seen.begin(), seen.end(), kShareAtForty);
  EXPECT_TRUE(std::all_of(seen.begin(), at40, [](int32_t v) { return v >= kMeUnits; }));
  EXPECT_EQ(app_->PendingUnits(), 0) << "the rest of the ME's share comes off after the failed final read";
  EXPECT_FALSE(me_.EndReplyRead());
  EXPECT_TRUE(me_.Violations().empty()) << me_.Violations().front();
  EXPECT_FALSE(TriggerReset()) << "no final reply asked for a reset";
}

INSTANTIATE_TEST_SUITE_P(Registers, MeRegisterOnlyPollTest,
                         ::testing::Values(RegisterCase{"NothingNeeded", FWSTS1_STATE_NORMAL, false},
                                           RegisterCase{"NothingNeededUpdateBitSet",
                                                        FWSTS1_STATE_NORMAL | FWSTS1_UPDATE_IN_PROGRESS, false},
                                           RegisterCase{"FailedTransfer", FWSTS1_STATE_NORMAL, true}),
                         fwtest::CaseName());

// The usual end: the ME's final reply is read on the open connection and the
// polling stops there. Another poll would clear the reply's reset-required
// word (and find no connection), so the armed reset shows that it stopped.
TEST_F(MeFinalReplyTest, TheFinalReplyReadEndsThePolling) {
  std::vector<int32_t> seen = RunUpdate(ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer))));
  ASSERT_EQ(update_, UPDATE_OK);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(me_.EndReplyRead());
  EXPECT_EQ(seen.back(), 0);
  EXPECT_TRUE(me_.Violations().empty()) << me_.Violations().front();
  EXPECT_TRUE(TriggerReset());
}

}  // namespace
}  // namespace metest
