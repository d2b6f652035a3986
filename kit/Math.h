// 64-bit multiply and divide helpers, safe for a freestanding image. A zero
// divisor gives a quotient of 0 (and a remainder of 0) instead of a fault.
#pragma once
#include "uefi/Base.h"

#ifndef MAX_UINT64
#define MAX_UINT64 0xFFFFFFFFFFFFFFFFULL
#endif

UINT64 MultU64x32(UINT64 Multiplicand, UINT32 Multiplier);
UINT64 MultU64x64(UINT64 Multiplicand, UINT64 Multiplier);
UINT64 DivU64x32(UINT64 Dividend, UINT32 Divisor);
UINT64 DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);
UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
// Shifts by 64 or more give 0.
UINT64 RShiftU64(UINT64 Operand, UINTN Count);
UINT64 LShiftU64(UINT64 Operand, UINTN Count);
// Multiplicand * Multiplier / Divisor rounded down, through a 128-bit
// product; MAX_UINT64 when the quotient does not fit in 64 bits or Divisor is 0.
UINT64 MultDivU64x64(UINT64 Multiplicand, UINT64 Multiplier, UINT64 Divisor);
