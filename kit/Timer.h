// Time-stamp-counter timer. The frequency is determined once by the library
// constructor; GetTimeInNanoSecond converts a tick count without overflow.
#pragma once
#include "uefi/Base.h"

UINT64 GetPerformanceCounter();
// Returns the counter frequency in Hz; StartValue/EndValue get the counter's range.
UINT64 GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue);
UINT64 GetTimeInNanoSecond(UINT64 Ticks);
