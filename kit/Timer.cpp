// Time-stamp-counter timer library.
#include "kit/Timer.h"

#include "kit/Hw.h"
#include "kit/KitInternal.h"
#include "kit/Math.h"

static constinit UINT64 CounterFrequency = 0;

// Until this has run the frequency is 0 and GetTimeInNanoSecond returns 0.
void KitTimerConstructor() { CounterFrequency = TscFrequency(); }

UINT64 GetPerformanceCounter() { return ReadTsc(); }

UINT64 GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue) {
  if (StartValue != nullptr) *StartValue = 0;
  if (EndValue != nullptr) *EndValue = MAX_UINT64;
  return CounterFrequency;
}

UINT64 GetTimeInNanoSecond(UINT64 Ticks) {
  if (CounterFrequency == 0) return 0;
  // Ticks * 10^9 outgrows 64 bits above about 1.8 * 10^10 ticks, under 8 seconds at 2.4 GHz.
  return MultDivU64x64(Ticks, 1000000000u, CounterFrequency);
}
