// 64-bit arithmetic helpers.
#include "kit/Math.h"

UINT64 MultU64x32(UINT64 Multiplicand, UINT32 Multiplier) { return Multiplicand * Multiplier; }
UINT64 MultU64x64(UINT64 Multiplicand, UINT64 Multiplier) { return Multiplicand * Multiplier; }

UINT64 DivU64x32(UINT64 Dividend, UINT32 Divisor) { return Divisor == 0 ? 0 : Dividend / Divisor; }

UINT64 DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  if (Divisor == 0) {
    if (Remainder != nullptr) *Remainder = 0;
    return 0;
  }
  if (Remainder != nullptr) *Remainder = static_cast<UINT32>(Dividend % Divisor);
  return Dividend / Divisor;
}

UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  if (Divisor == 0) {
    if (Remainder != nullptr) *Remainder = 0;
    return 0;
  }
  if (Remainder != nullptr) *Remainder = Dividend % Divisor;
  return Dividend / Divisor;
}

UINT64 RShiftU64(UINT64 Operand, UINTN Count) { return Count >= 64 ? 0 : Operand >> Count; }
UINT64 LShiftU64(UINT64 Operand, UINTN Count) { return Count >= 64 ? 0 : Operand << Count; }

// Full 128-bit product in 32-bit halves, so no compiler helper is needed.
static VOID Multiply128(UINT64 A, UINT64 B, UINT64 *High, UINT64 *Low) {
  const UINT64 A0 = A & 0xFFFFFFFFu;
  const UINT64 A1 = A >> 32;
  const UINT64 B0 = B & 0xFFFFFFFFu;
  const UINT64 B1 = B >> 32;
  const UINT64 P00 = A0 * B0;
  const UINT64 P01 = A0 * B1;
  const UINT64 P10 = A1 * B0;
  const UINT64 P11 = A1 * B1;
  const UINT64 Middle = (P00 >> 32) + (P01 & 0xFFFFFFFFu) + (P10 & 0xFFFFFFFFu);
  *Low = (Middle << 32) | (P00 & 0xFFFFFFFFu);
  *High = P11 + (P01 >> 32) + (P10 >> 32) + (Middle >> 32);
}

UINT64 MultDivU64x64(UINT64 Multiplicand, UINT64 Multiplier, UINT64 Divisor) {
  if (Divisor == 0) return MAX_UINT64;
  UINT64 High = 0;
  UINT64 Low = 0;
  Multiply128(Multiplicand, Multiplier, &High, &Low);
  // The quotient fits in 64 bits exactly when the high half is below the divisor.
  if (High >= Divisor) return MAX_UINT64;
  // Restoring division, one bit of Low at a time; the remainder stays below
  // Divisor, so it needs at most one bit beyond 64 (Carry).
  UINT64 Remainder = High;
  UINT64 Quotient = 0;
  for (int Bit = 63; Bit >= 0; --Bit) {
    const UINT64 Carry = Remainder >> 63;
    Remainder = (Remainder << 1) | ((Low >> Bit) & 1u);
    Quotient <<= 1;
    if (Carry != 0 || Remainder >= Divisor) {
      Remainder -= Divisor;
      Quotient |= 1u;
    }
  }
  return Quotient;
}
