// 64-bit multiply and divide helpers, safe for a freestanding image.
#pragma once
#include "uefi/Base.h"

UINT64 MultU64x32(UINT64 Multiplicand, UINT32 Multiplier);
UINT64 MultU64x64(UINT64 Multiplicand, UINT64 Multiplier);
UINT64 DivU64x32(UINT64 Dividend, UINT32 Divisor);
UINT64 DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);
UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
UINT64 RShiftU64(UINT64 Operand, UINTN Count);
UINT64 LShiftU64(UINT64 Operand, UINTN Count);
