// ResetSystem and CpuDeadLoop end the boot from inside a driver: the driver
// never gets control back, and nothing more of the boot runs.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreTestSupport.h"
#include "ProbeFixture.h"

namespace platform_core_test {
namespace {

using platform::BootResult;
using platform::Platform;

// The reset is called inside Call, which gives the platform a place to unwind to. Call then
// returns false, the line after the reset never runs, and the result keeps the type, status and
// data that were passed.
TEST_F(ProbeTest, ResetSystemEndsTheBootInsideTheDriver) {
  // sizeof counts the terminator, so 10 bytes are passed and the same 10 are expected in the
  // result.
  const char data[] = "PCH_RESET";
  bool afterCall = false;
  const bool finished = P().Call([&] {
    probe_->Reset(EfiResetPlatformSpecific, EFI_ABORTED, sizeof data, data);
    afterCall = true;
  });
  EXPECT_FALSE(finished);
  EXPECT_FALSE(afterCall);
  EXPECT_EQ(probe_->StepsAfterEnd, 0u);
  ASSERT_TRUE(P().Ended());
  const BootResult &r = P().Result();
  EXPECT_EQ(r.kind, BootResult::Kind::Reset);
  EXPECT_EQ(r.resetType, EfiResetPlatformSpecific);
  // A status other than success shows that the caller's value is kept and not a default.
  EXPECT_EQ(r.resetStatus, EFI_ABORTED);
  EXPECT_EQ(r.resetData, std::vector<uint8_t>(data, data + sizeof data));
}

// After a halt, a new Call returns false without running its function, and loading a driver
// reports an error text instead of starting it.
TEST_F(ProbeTest, NothingRunsAfterTheBootEnded) {
  ASSERT_FALSE(P().Call([&] { probe_->Halt(); }));
  EXPECT_EQ(P().Result().kind, BootResult::Kind::Halt);
  bool ran = false;
  EXPECT_FALSE(P().Call([&] { ran = true; }));
  EXPECT_FALSE(ran);
  const auto late = P().LoadDriver(Platform::DriverPath("ProbeDriver"));
  EXPECT_FALSE(late.started);
  EXPECT_FALSE(late.error.empty());
  // A second end does not overwrite the first.
  EXPECT_EQ(P().Result().kind, BootResult::Kind::Halt);
}

// The inner Call does not return false to the outer function, as that would let code run after the
// boot's end. The unwinding goes through both, so the second step is never recorded.
TEST_F(ProbeTest, NestedCallsUnwindToTheOutermost) {
  std::vector<std::string> steps;
  const bool finished = P().Call([&] {
    steps.push_back("outer");
    const bool inner = P().Call([&] { probe_->Reset(EfiResetCold, EFI_SUCCESS, 0, nullptr); });
    steps.push_back(inner ? "inner returned true" : "inner returned false");
  });
  EXPECT_FALSE(finished);
  EXPECT_EQ(steps, std::vector<std::string>{"outer"});
  // A size of 0 with a null pointer gives empty reset data.
  EXPECT_TRUE(P().Result().resetData.empty());
}

TEST(BootEndEntryTest, ResetOrHaltInsideTheEntry) {
  struct Case {
    UINT32 action;
    BootResult::Kind kind;
  };
  const Case cases[] = {{PROBE_ENTRY_RESET, BootResult::Kind::Reset}, {PROBE_ENTRY_HALT, BootResult::Kind::Halt}};
  for (const Case &c : cases) {
    Platform p;
    // The action has to be set before the driver is loaded, since the entry point runs during the
    // load.
    SetProbeEntry(p, c.action);
    const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
    EXPECT_FALSE(driver.started) << c.action;
    // The entry never returned, so there is no status of its own to report and EFI_NOT_STARTED
    // stands in its place.
    EXPECT_EQ(driver.entryStatus, EFI_NOT_STARTED) << c.action;
    EXPECT_EQ(p.Result().kind, c.kind) << c.action;
    EXPECT_EQ(LocateProbe(p), nullptr) << c.action;
    if (c.kind == BootResult::Kind::Reset) {
      EXPECT_EQ(p.Result().resetType, EfiResetWarm);
      // Reads the data as a C string, which works only because the probe's reset data includes the
      // terminator.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.Result().resetData.data())), "probe");
    }
  }
  // The next boot in the same process is whole again.
  Platform p;
  // No entry action is set on this new platform, so a normal start shows that the ended boots left
  // nothing behind in the process.
  const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
  EXPECT_TRUE(driver.started);
  EXPECT_EQ(p.Result().kind, BootResult::Kind::Running);
}

// The first notification of the group resets; the second must never run,
// even though the group was signalled from host code outside any Call.
struct ResettingNotify {
  // A notification gets only its event and a context pointer, so the runtime services have to
  // travel in the context.
  EFI_RUNTIME_SERVICES *rt;
};

VOID EFIAPI ResetFromNotify(EFI_EVENT, VOID *context) {
  static_cast<ResettingNotify *>(context)->rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
}

// The resetting event is at TPL_NOTIFY and the logging one at TPL_CALLBACK, so the reset is
// certain to come first. With the levels the other way round the log would be filled before the
// boot ended.
TEST(BootEndNotifyTest, ResetInsideANotificationStopsTheQueue) {
  Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
  std::vector<std::string> log;
  ResettingNotify resetter{p.RuntimeServices()};
  NotifyProbe later{&log, "later", bs};
  EFI_EVENT e1 = nullptr, e2 = nullptr;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ResetFromNotify, &resetter, &kGroup, &e1), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &later, &kGroup, &e2), EFI_SUCCESS);
  p.Events().SignalGroup(kGroup);
  EXPECT_TRUE(p.Ended());
  EXPECT_EQ(p.Result().kind, BootResult::Kind::Reset);
  EXPECT_EQ(p.Result().resetType, EfiResetShutdown);
  EXPECT_TRUE(log.empty());
}

// With no Call on the stack there is nothing to unwind to, so the process aborts. EXPECT_DEATH
// runs the block in a child process and matches the text against its error output.
TEST(BootEndDeathTest, ResetOutsideAnyCallAborts) {
  EXPECT_DEATH(
      {
        Platform p;
        p.RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      },
      "outside Platform::Call");
}

// Checks that one virtual clock drives both the stall and the counter, at several frequencies.
TEST_F(ProbeTest, StallDrivesTheTimeStampCounter) {
  struct Case {
    uint64_t hz;
    UINTN microseconds;
  };
  const Case cases[] = {{platform::VirtualClock::kDefaultTscHz, 1000}, {1'000'000'000, 250}, {3'000'000, 7}};
  for (const Case &c : cases) {
    P().Time().SetTscHz(c.hz);
    const uint64_t before = P().Time().NowNs();
    UINT64 ticks = 0;
    ASSERT_TRUE(P().Call([&] { ticks = probe_->TicksAcrossStall(c.microseconds); }));
    // Ticks per microsecond times microseconds: 1 GHz for 250 gives 250000, 3 MHz for 7 gives 21.
    // Dividing first keeps the product small but is exact only for whole megahertz.
    const uint64_t expected = c.hz / 1000000 * c.microseconds;
    // Each TSC read lets a nanosecond pass, so a few ticks more are allowed.
    EXPECT_GE(ticks, expected) << c.hz;
    // The allowance is 4 ticks at 1 GHz, but only 1 at 3 MHz, where a few nanoseconds are less
    // than one tick.
    EXPECT_LE(ticks, expected + c.hz / 1'000'000'000 * 3 + 1) << c.hz;
    EXPECT_GE(P().Time().NowNs() - before, c.microseconds * 1000u);
  }
  UINT64 hz = 0;
  ASSERT_TRUE(P().Call([&] { hz = probe_->TscHz(); }));
  EXPECT_EQ(hz, P().Time().TscHz());
}

// Runs the probe once with interrupts on and once with them off. It must report the state it found
// and leave the same state behind, so a probe that simply enabled them at its end would fail the
// second half.
TEST_F(ProbeTest, InterruptStateIsKept) {
  BOOLEAN saved = FALSE;
  ASSERT_TRUE(P().Call([&] { saved = probe_->InterruptProbe(); }));
  EXPECT_EQ(saved, TRUE);
  EXPECT_TRUE(P().InterruptsEnabled());
  P().SetInterruptsEnabled(false);
  ASSERT_TRUE(P().Call([&] { saved = probe_->InterruptProbe(); }));
  EXPECT_EQ(saved, FALSE);
  EXPECT_FALSE(P().InterruptsEnabled());
}

}  // namespace
}  // namespace platform_core_test
