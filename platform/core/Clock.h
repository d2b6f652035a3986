// Virtual time. Stall advances it; the time-stamp counter is derived from it,
// so a driver that measures with the TSC sees exactly the time that passed.
#pragma once

#include <cstdint>

namespace platform {

class VirtualClock {
 public:
  static constexpr uint64_t kDefaultTscHz = 2'400'000'000ULL;
  // DXE runs a while after power-on, so the counter is never 0 when a driver
  // first reads it (drivers treat a reading of 0 as "not taken").
  static constexpr uint64_t kBootStartNs = 1'500'000'000ULL;
  uint64_t NowNs() const { return ns_; }
  void AdvanceNs(uint64_t ns) { ns_ += ns; }
  uint64_t TscHz() const { return tscHz_; }
  void SetTscHz(uint64_t hz) { tscHz_ = hz; }
  // TSC ticks at the current time; each read also lets one nanosecond pass,
  // so polling loops make progress.
  uint64_t ReadTsc();

 private:
  uint64_t ns_ = kBootStartNs;
  uint64_t tscHz_ = kDefaultTscHz;
};

}  // namespace platform
