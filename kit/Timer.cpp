// Time-stamp-counter timer library.
#include "kit/Timer.h"

#include "kit/Hw.h"
#include "kit/KitInternal.h"
#include "kit/Math.h"

static constinit UINT64 CounterFrequency = 0;

void KitTimerConstructor() { CounterFrequency = TscFrequency(); }

UINT64 GetPerformanceCounter() { return ReadTsc(); }

UINT64 GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue) {
  if (StartValue != nullptr) *StartValue = 0;
  if (EndValue != nullptr) *EndValue = ~0ULL;
  return CounterFrequency;
}

// Ticks * 10^9 / Frequency, split so the product cannot overflow.
UINT64 GetTimeInNanoSecond(UINT64 Ticks) {
  if (CounterFrequency == 0) return 0;
  UINT64 Remainder = 0;
  UINT64 Seconds = DivU64x64Remainder(Ticks, CounterFrequency, &Remainder);
  UINT64 Nanoseconds = MultU64x32(Seconds, 1000000000u);
  // Remainder < Frequency; scale in steps that stay below 2^64 for any
  // frequency under 18 GHz.
  UINT64 Shift = 0;
  while (CounterFrequency >> Shift > 0xFFFFFFFFull) ++Shift;
  UINT64 Fraction = DivU64x64Remainder(MultU64x32(Remainder >> Shift, 1000000000u), CounterFrequency >> Shift, nullptr);
  return Nanoseconds + Fraction;
}
