// 64-bit arithmetic edge values, checked against 128-bit host arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "kit/Math.h"
#include "support/CaseName.h"

namespace {

using fwtest::PrintTo;

using U128 = unsigned __int128;

// A zero divisor is answered before the division, which the language leaves undefined for zero,
// with the saturated value that the table's last case expects.
uint64_t ReferenceMulDiv(uint64_t a, uint64_t b, uint64_t d) {
  if (d == 0) return UINT64_MAX;
  // Widening a before the multiplication keeps all 128 bits of the product; a plain 64-bit a * b
  // would already have wrapped.
  const U128 q = static_cast<U128>(a) * b / d;
  // 2^63 * 2 / 1 gives q = 2^64, one more than UINT64_MAX, so it saturates, while dividing by 2
  // gives 2^63 and passes through.
  return q > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(q);
}

struct MulDivCase {
  const char *name;
  uint64_t a, b, d;
};

class MultDiv : public ::testing::TestWithParam<MulDivCase> {};

TEST_P(MultDiv, MatchesWideArithmetic) {
  const MulDivCase c = GetParam();
  EXPECT_EQ(MultDivU64x64(c.a, c.b, c.d), ReferenceMulDiv(c.a, c.b, c.d)) << c.a << " * " << c.b << " / " << c.d;
}

INSTANTIATE_TEST_SUITE_P(Edges, MultDiv,
                         ::testing::Values(MulDivCase{"ZeroProduct", 0, 0, 1}, MulDivCase{"OneByOne", 1, 1, 1},
                                           MulDivCase{"LargestByOne", UINT64_MAX, 1, 1},
                                           MulDivCase{"ProductNear2To128", UINT64_MAX, UINT64_MAX, UINT64_MAX},
                                           MulDivCase{"QuotientJustFits", UINT64_MAX, 1000000000, 2400000000},
                                           MulDivCase{"QuotientTooLargeSaturates", UINT64_MAX, 1000000000, 3579545},
                                           MulDivCase{"Exact", UINT64_MAX - 1, 1000000000, 1000000000},
                                           MulDivCase{"HighHalfOneDivisorTwo", 1ULL << 63, 2, 2},
                                           MulDivCase{"Exactly2To64Saturates", 1ULL << 63, 2, 1},
                                           MulDivCase{"RemainderUsesThe65thBit", UINT64_MAX, UINT64_MAX, 1ULL << 63},
                                           MulDivCase{"DivisorWithTopBitSet", UINT64_MAX, 3, UINT64_MAX - 1},
                                           MulDivCase{"ZeroDivisorSaturates", 12345, 67890, 0}),
                         fwtest::CaseName());

TEST(MultDivRandom, MatchesWideArithmetic) {
  // The fixed seed draws the same operands on every run, so a failure can be repeated.
  std::mt19937_64 rng(20261222);
  for (int i = 0; i < 20000; ++i) {
    // Mix full-width and narrow operands so both the fitting and the
    // saturating branches are exercised.
    const uint64_t a = rng() >> (rng() % 64);
    const uint64_t b = rng() >> (rng() % 64);
    // Setting the low bit keeps the divisor from being zero and makes it odd; zero and even
    // divisors are left to the edge table.
    const uint64_t d = (rng() >> (rng() % 64)) | 1;
    ASSERT_EQ(MultDivU64x64(a, b, d), ReferenceMulDiv(a, b, d)) << a << " * " << b << " / " << d;
  }
}

TEST(Math, DivisionWithRemainders) {
  UINT32 r32 = 99;
  EXPECT_EQ(DivU64x32Remainder(UINT64_MAX, 1000000000u, &r32), UINT64_MAX / 1000000000u);
  EXPECT_EQ(r32, UINT64_MAX % 1000000000u);
  UINT64 r64 = 99;
  // UINT64_MAX is 0xFFFFFFFF * 2^32 + 0xFFFFFFFF, so quotient and remainder are equal here.
  EXPECT_EQ(DivU64x64Remainder(UINT64_MAX, 1ULL << 32, &r64), 0xFFFFFFFFull);
  EXPECT_EQ(r64, 0xFFFFFFFFull);
  // The remainder pointer may be null.
  EXPECT_EQ(DivU64x64Remainder(7, UINT64_MAX, nullptr), 0u);
  // The remainder is one below the divisor, so rounding instead of truncating would give 256.
  EXPECT_EQ(DivU64x32(255ULL * 1000000000u + 999999999u, 1000000000u), 255u);
}

TEST(Math, ZeroDivisorGivesZeroInsteadOfFaulting) {
  // The nonzero start values show that the routines really store a zero remainder.
  UINT32 r32 = 99;
  UINT64 r64 = 99;
  EXPECT_EQ(DivU64x32(12345, 0), 0u);
  EXPECT_EQ(DivU64x32Remainder(12345, 0, &r32), 0u);
  EXPECT_EQ(r32, 0u);
  EXPECT_EQ(DivU64x64Remainder(12345, 0, &r64), 0u);
  EXPECT_EQ(r64, 0u);
}

TEST(Math, MultiplicationWrapsModulo64Bits) {
  EXPECT_EQ(MultU64x32(0x100000000ull, 0xFFFFFFFFu), 0xFFFFFFFF00000000ull);
  EXPECT_EQ(MultU64x32(UINT64_MAX, 2), UINT64_MAX - 1);
  // (2^32 + 1)^2 is 2^64 + 2^33 + 1; the top term drops out and 0x200000001 remains.
  EXPECT_EQ(MultU64x64(0x100000001ull, 0x100000001ull), 0x0000000200000001ull);
}

TEST(Math, ShiftsOf64OrMoreGiveZero) {
  EXPECT_EQ(LShiftU64(1, 63), 1ULL << 63);
  // C++ leaves shifts of 64 or more undefined for this width, so the routine must handle them
  // itself. A count cut to its low six bits would turn 64 into 0 and 200 into 8, giving 1 and 256.
  EXPECT_EQ(LShiftU64(1, 64), 0u);
  EXPECT_EQ(LShiftU64(1, 200), 0u);
  EXPECT_EQ(RShiftU64(UINT64_MAX, 63), 1u);
  EXPECT_EQ(RShiftU64(UINT64_MAX, 64), 0u);
  EXPECT_EQ(RShiftU64(UINT64_MAX, 0), UINT64_MAX);
}

}  // namespace
