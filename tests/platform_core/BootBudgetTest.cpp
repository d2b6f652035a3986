// A host driver that never returns ends its boot when the boot's CPU time is
// spent, with a fault naming where in the image it was; the process goes on.
// The time counted is the firmware's own (inside Call), summed over the boot.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>

#include "ProbeFixture.h"
#include "platform/core/BootBudget.h"
#include "support/BootTimeout.h"
#include "support/CaseName.h"

namespace platform_core_test {
namespace {

using namespace std::chrono_literals;
using platform::BootBudget;
using platform::BootResult;
using platform::Platform;

constexpr UINT64 kForever = ~UINT64{0};

// Spin's iterations for about time of this thread's CPU (measured outside
// any Call, where no budget runs).
UINT64 IterationsFor(PROBE_PROTOCOL *probe, std::chrono::nanoseconds time) {
  constexpr UINT64 kSample = 1ull << 26;
  const auto start = fwtest::ThreadCpuTime();
  probe->Spin(kSample);
  const auto took = std::max<std::chrono::nanoseconds>(fwtest::ThreadCpuTime() - start, 1ns);
  return static_cast<UINT64>(static_cast<double>(kSample) * time.count() / took.count());
}

bool BudgetSignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, BootBudget::Signal()) == 1;
}

// Host code between calls with the budget's signal held back: a timer left
// running would leave the signal pending.
bool TimerRunsInHostCode(std::chrono::nanoseconds time) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, BootBudget::Signal());
  pthread_sigmask(SIG_BLOCK, &set, &old);
  fwtest::SpinHostFor(time);
  const bool pending = BudgetSignalPending();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);  // a pending one is delivered, and ignored, here
  return pending;
}

// The boot ended by its budget inside the probe image.
void ExpectTimedOutInProbe(Platform &p, const std::string &limitText) {
  ASSERT_TRUE(p.Ended());
  EXPECT_EQ(p.Result().kind, BootResult::Kind::Fault);
  const std::optional<fwtest::TimeoutPlace> place = fwtest::ParseTimeout(p.Result().fault);
  ASSERT_TRUE(place.has_value()) << p.Result().fault;
  EXPECT_NE(p.Result().fault.find("its " + limitText + " of CPU time"), std::string::npos) << p.Result().fault;
  ASSERT_FALSE(p.Images().empty());
  const platform::ImageInfo image = p.Images().front();
  EXPECT_EQ(place->image, "ProbeDriver");
  EXPECT_GE(place->rip, image.base);
  EXPECT_LT(place->rip, image.base + image.size);
  EXPECT_EQ(place->offset, place->rip - image.base);
}

struct LoopCase {
  std::string name;
  // Runs the loop; false when it did not finish.
  std::function<bool(Platform &)> run;
};

class BootBudgetLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(BootBudgetLoopTest, EndsTheBootNamingTheImageAndOffset) {
  {
    fwtest::BootTimeoutScope budget(200ms);
    Platform p;
    EXPECT_FALSE(GetParam().run(p));
    ExpectTimedOutInProbe(p, "200 ms");
  }
  // The next boot in the process runs as any other.
  Platform next;
  const auto driver = next.LoadDriver(Platform::DriverPath("ProbeDriver"));
  ASSERT_TRUE(driver.started) << driver.error;
  PROBE_PROTOCOL *probe = LocateProbe(next);
  ASSERT_NE(probe, nullptr);
  UINT32 bumped = 0;
  EXPECT_TRUE(next.Call([&] { bumped = probe->Bump(); }));
  EXPECT_EQ(bumped, 1u);
}

bool LoadAndCall(Platform &p, void (*call)(PROBE_PROTOCOL *)) {
  const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
  if (!driver.started) return false;
  PROBE_PROTOCOL *probe = LocateProbe(p);
  return probe != nullptr && p.Call([&] { call(probe); });
}

INSTANTIATE_TEST_SUITE_P(
    Loops, BootBudgetLoopTest,
    ::testing::Values(
        LoopCase{"EntryNeverReturns",
                 [](Platform &p) {
                   SetProbeEntry(p, PROBE_ENTRY_LOOP);
                   const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
                   EXPECT_EQ(driver.error, p.Result().fault);
                   return driver.started;
                 }},
        LoopCase{"ProtocolCallNeverReturns",
                 [](Platform &p) { return LoadAndCall(p, [](PROBE_PROTOCOL *probe) { probe->Spin(kForever); }); }},
        // Most of the time is in platform code, where the boot
        // is not abandoned: it ends when the signal finds the image.
        LoopCase{"LoopPollingThePlatform",
                 [](Platform &p) { return LoadAndCall(p, [](PROBE_PROTOCOL *probe) { probe->SpinPolling(); }); }}),
    fwtest::CaseName());

// A boot with the probe loaded under a budget of its own.
struct BudgetedProbe {
  explicit BudgetedProbe(std::chrono::milliseconds limit) : scope(limit) {
    driver = platform.LoadDriver(Platform::DriverPath("ProbeDriver"));
    probe = LocateProbe(platform);
  }
  bool Spin(UINT64 iterations) {
    return platform.Call([&] { probe->Spin(iterations); });
  }

  fwtest::BootTimeoutScope scope;  // first: the platform is made under it
  Platform platform;
  platform::LoadedDriver driver;
  PROBE_PROTOCOL *probe = nullptr;
};

// Calls of a third of a 300 ms budget each: a limit per call would let them
// all finish; the boot's budget stops the third or so.
TEST(BootBudgetTest, IsSummedOverTheCallsOfTheBoot) {
  BudgetedProbe boot(300ms);
  ASSERT_NE(boot.probe, nullptr) << boot.driver.error;
  const UINT64 tenth = IterationsFor(boot.probe, 100ms);
  int finished = 0;
  while (finished < 10 && boot.Spin(tenth)) ++finished;
  EXPECT_GE(finished, 1);
  EXPECT_LE(finished, 5);
  ExpectTimedOutInProbe(boot.platform, "300 ms");
}

TEST(BootBudgetTest, HostCodeBetweenCallsIsNotCounted) {
  BudgetedProbe boot(200ms);
  ASSERT_NE(boot.probe, nullptr) << boot.driver.error;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(boot.platform.Call([&] { boot.probe->Bump(); }));
    fwtest::SpinHostFor(200ms);
  }
  EXPECT_FALSE(boot.platform.Ended());
  // The budget is still there for the firmware.
  EXPECT_FALSE(boot.Spin(kForever));
  ExpectTimedOutInProbe(boot.platform, "200 ms");
}

TEST(BootBudgetTest, TheTimerIsOffBetweenCallsAndAfterTheBoot) {
  {
    BudgetedProbe boot(100ms);
    ASSERT_NE(boot.probe, nullptr) << boot.driver.error;
    ASSERT_TRUE(boot.Spin(IterationsFor(boot.probe, 60ms)));
    EXPECT_FALSE(TimerRunsInHostCode(200ms)) << "after a call that returned";
    EXPECT_FALSE(boot.Spin(kForever));
    ExpectTimedOutInProbe(boot.platform, "100 ms");
    EXPECT_FALSE(TimerRunsInHostCode(200ms)) << "after the boot ended";
  }
  EXPECT_FALSE(TimerRunsInHostCode(200ms)) << "after the platform went";
}

TEST(BootBudgetTest, ZeroIsNoLimit) {
  BudgetedProbe boot(0ms);
  ASSERT_NE(boot.probe, nullptr) << boot.driver.error;
  EXPECT_TRUE(boot.Spin(IterationsFor(boot.probe, 300ms)));
  EXPECT_FALSE(boot.platform.Ended());
}

}  // namespace
}  // namespace platform_core_test
