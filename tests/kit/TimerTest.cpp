// The timer library over the platform's time-stamp counter: the frequency the
// constructor finds, and tick-to-nanosecond conversion without overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KitPlatformFixture.h"
#include "kit/Math.h"
#include "kit/Timer.h"

namespace {

uint64_t ReferenceNs(uint64_t ticks, uint64_t hz) {
  const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * 1000000000u / hz;
  return ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ns);
}

class Timer : public KitOverPlatform, public ::testing::WithParamInterface<uint64_t> {
 protected:
  void UseFrequency(uint64_t hz) {
    p.Time().SetTscHz(hz);
    Reconstruct();
  }
};

TEST_P(Timer, ConvertsEveryTickCountWithoutOverflow) {
  const uint64_t hz = GetParam();
  UseFrequency(hz);
  UINT64 start = 1;
  UINT64 end = 0;
  EXPECT_EQ(GetPerformanceCounterProperties(&start, &end), hz);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, MAX_UINT64);

  const std::vector<uint64_t> ticks = {0,        1,          hz - 1,           hz,         hz + 1,         255 * hz,
                                       256 * hz, 1ULL << 32, (1ULL << 63) - 1, 1ULL << 63, UINT64_MAX - 1, UINT64_MAX};
  // Below 1 GHz some counts have more nanoseconds than 64 bits hold: the
  // last count that fits and the first that does not.
  const unsigned __int128 limit = ((static_cast<unsigned __int128>(1) << 64) * hz + 999999999u) / 1000000000u;
  if (limit <= UINT64_MAX) {
    const uint64_t lastFitting = static_cast<uint64_t>(limit) - 1;
    EXPECT_LT(GetTimeInNanoSecond(lastFitting), MAX_UINT64);
    EXPECT_EQ(GetTimeInNanoSecond(lastFitting + 1), MAX_UINT64);
  }
  for (uint64_t t : ticks) EXPECT_EQ(GetTimeInNanoSecond(t), ReferenceNs(t, hz)) << t << " ticks at " << hz << " Hz";
  EXPECT_EQ(GetTimeInNanoSecond(hz), 1000000000u);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, Timer,
                         ::testing::Values(2400000000ULL, 1000000000ULL, 3579545ULL, 18000000000ULL, 1ULL));

TEST_F(KitOverPlatform, TimerMeasuresAStallOnTheVirtualClock) {
  for (uint64_t hz : {2400000000ULL, 1000000000ULL, 3579545ULL}) {
    p.Time().SetTscHz(hz);
    Reconstruct();
    const UINT64 before = GetPerformanceCounter();
    ASSERT_EQ(gBS->Stall(2500000), EFI_SUCCESS);
    const UINT64 after = GetPerformanceCounter();
    ASSERT_GT(after, before);
    const UINT64 ns = GetTimeInNanoSecond(after - before);
    // Each counter read lets a nanosecond pass, and whole ticks lose at most
    // one tick's worth.
    EXPECT_GE(ns + 1000000000u / hz + 1, 2500000000u) << hz;
    EXPECT_LE(ns, 2500000000u + 1000000000u / hz + 1000u) << hz;
    EXPECT_EQ(DivU64x32(ns, 1000000000u), 2u) << hz;
  }
}

}  // namespace
