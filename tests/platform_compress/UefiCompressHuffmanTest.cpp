// The encoder's code lengths: within the format's 16 bits, complete (the
// decoder refuses any other code), and no longer than they need be.
#include <gtest/gtest.h>

#include <vector>

#include "platform/updateimage/UefiCompressHuffman.h"
#include "support/CaseName.h"

namespace {

using fwtest::PrintTo;

namespace uf = platform::updateimage::uefi_format;

// Kraft sum in units of 2^-16 over the symbols in use.
uint64_t KraftSum(const std::vector<uint8_t> &lengths) {
  uint64_t sum = 0;
  for (uint8_t l : lengths)
    if (l != 0) sum += uint64_t{1} << (16 - l);
  return sum;
}

uint64_t CodedBits(const std::vector<uint32_t> &frequencies, const std::vector<uint8_t> &lengths) {
  uint64_t bits = 0;
  for (size_t s = 0; s < frequencies.size(); ++s) bits += uint64_t{frequencies[s]} * lengths[s];
  return bits;
}

std::vector<uint32_t> Fibonacci(size_t n) {
  std::vector<uint32_t> f = {1, 1};
  while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
  return f;
}

struct LengthCase {
  const char *name;
  std::vector<uint32_t> frequencies;
  uint64_t codedBits;  // of an optimal code within 16 bits
};

class CodeLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CodeLengthTest, IsCompleteWithinSixteenBitsAndOptimal) {
  const LengthCase &c = GetParam();
  const std::vector<uint8_t> lengths = uf::LimitedCodeLengths(c.frequencies, 16);
  ASSERT_EQ(lengths.size(), c.frequencies.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    EXPECT_LE(lengths[s], 16) << "symbol " << s;
    EXPECT_EQ(lengths[s] == 0, c.frequencies[s] == 0) << "symbol " << s;
  }
  EXPECT_EQ(KraftSum(lengths), uint64_t{1} << 16);
  EXPECT_EQ(CodedBits(c.frequencies, lengths), c.codedBits);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, CodeLengthTest,
                         ::testing::Values(LengthCase{"TwoSymbols", {5, 0, 9}, 14},
                                           // Huffman's own code: lengths 1, 2, 3, 3.
                                           LengthCase{"Skewed", {8, 4, 2, 2}, 8 + 8 + 6 + 6},
                                           LengthCase{"Uniform", std::vector<uint32_t>(256, 3), 256 * 3 * 8},
                                           // Unlimited, Huffman gives these codes of up to 23 bits
                                           // (317783 bits in all); the optimum within 16 costs 7 more.
                                           LengthCase{"FibonacciDeeperThanTheLimit", Fibonacci(24), 317790}),
                         fwtest::CaseName());

TEST(CodeLengthTest, FewerThanTwoSymbolsHaveNoCode) {
  EXPECT_EQ(uf::LimitedCodeLengths(std::vector<uint32_t>{0, 7, 0}, 16), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(uf::LimitedCodeLengths(std::vector<uint32_t>(19, 0), 16), std::vector<uint8_t>(19, 0));
}

TEST(CanonicalCodeTest, ShorterCodesComeFirstThenBySymbol) {
  // Lengths 2, 1, 3, 3: symbol 1 is "0", 0 is "10", 2 and 3 are "110" and "111".
  EXPECT_EQ(uf::CanonicalCodes(std::vector<uint8_t>{2, 1, 3, 0, 3}),
            (std::vector<uint32_t>{0b10, 0b0, 0b110, 0, 0b111}));
}

}  // namespace
