/*
 * Derives time-stamp counter ticks from virtual nanoseconds.
 */
#include "platform/core/Clock.h"

namespace platform {

uint64_t VirtualClock::ReadTsc() {
  // In 64 bits the product would overflow after about 7.7 virtual seconds at the default rate.
  const uint64_t ticks = static_cast<uint64_t>(static_cast<unsigned __int128>(ns_) * tscHz_ / 1'000'000'000u);
  ns_ += 1;
  return ticks;
}

}  // namespace platform
