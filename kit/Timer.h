// Time-stamp-counter timer. The frequency is determined once by the library
// constructor; GetTimeInNanoSecond converts a tick count without overflow.
#pragma once
#include "uefi/Base.h"

UINT64 GetPerformanceCounter();
// Returns the counter frequency in Hz; StartValue/EndValue get the counter's range.
UINT64 GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue);
// Ticks * 10^9 / frequency, rounded down; MAX_UINT64 when the time does not
// fit in 64 bits of nanoseconds, 0 when the frequency is unknown.
UINT64 GetTimeInNanoSecond(UINT64 Ticks);
