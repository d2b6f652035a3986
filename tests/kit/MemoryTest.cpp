// Memory copy, fill and compare, and the string helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "kit/Memory.h"
#include "support/CaseName.h"

namespace {

using fwtest::PrintTo;

struct Overlap {
  const char *name;
  size_t source;
  size_t destination;
  size_t length;
};

class CopyMemOverlap : public ::testing::TestWithParam<Overlap> {};

// Every copy must leave what memmove leaves, whichever way the ranges overlap.
TEST_P(CopyMemOverlap, MatchesMemmove) {
  const Overlap c = GetParam();
  std::vector<uint8_t> actual(256);
  std::iota(actual.begin(), actual.end(), uint8_t{0});
  std::vector<uint8_t> expected = actual;
  std::memmove(expected.data() + c.destination, expected.data() + c.source, c.length);
  EXPECT_EQ(CopyMem(actual.data() + c.destination, actual.data() + c.source, c.length), actual.data() + c.destination);
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Ranges, CopyMemOverlap,
                         ::testing::Values(Overlap{"DestinationJustAfterSource", 0, 1, 100},
                                           Overlap{"DestinationJustBeforeSource", 1, 0, 100},
                                           Overlap{"DestinationInsideSource", 10, 60, 100},
                                           Overlap{"SourceInsideDestination", 60, 10, 100},
                                           Overlap{"AdjacentNoOverlap", 0, 100, 100},
                                           Overlap{"AdjacentTheOtherWay", 100, 0, 100},
                                           Overlap{"SameRange", 20, 20, 50}, Overlap{"NothingToCopy", 5, 200, 0},
                                           Overlap{"DisjointHalves", 0, 128, 128}),
                         fwtest::CaseName());

// Whole words move when source and destination share their alignment, bytes
// otherwise; every pairing of start offsets, lengths around the word size and
// overlap in both directions must leave what memmove leaves.
TEST(Memory, CopyMemAgreesWithMemmoveAcrossAlignments) {
  // The furthest byte a copy reaches is 23 + 80 = 103, which leaves a tail where an overrun shows.
  constexpr size_t kArea = 160;
  // With the arrays aligned to 8, an offset modulo 8 is the real misalignment of the pointer.
  alignas(8) uint8_t actual[kArea];
  alignas(8) uint8_t expected[kArea];
  const size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 33, 63, 64, 65, 80};
  for (size_t source = 0; source < 24; ++source) {
    for (size_t destination = 0; destination < 24; ++destination) {
      for (size_t length : lengths) {
        // Both arrays are refilled for each combination because the last copy changed them. The
        // step 7 is odd, so the 160 values are distinct modulo 256.
        for (size_t i = 0; i < kArea; ++i) actual[i] = expected[i] = static_cast<uint8_t>(i * 7 + 3);
        std::memmove(expected + destination, expected + source, length);
        ASSERT_EQ(CopyMem(actual + destination, actual + source, length), actual + destination);
        ASSERT_EQ(std::memcmp(actual, expected, kArea), 0)
            << "source " << source << ", destination " << destination << ", length " << length;
      }
    }
  }
}

TEST(Memory, SetMemFillsExactlyTheRangeAtEveryAlignment) {
  // The last filled byte is at most 15 + 48 - 1 = 62, so guard bytes of 0x11 always follow the
  // range; they also precede it when start is above 0.
  constexpr size_t kArea = 96;
  alignas(8) uint8_t buffer[kArea];
  for (size_t start = 0; start < 16; ++start) {
    for (size_t length = 0; length <= 48; ++length) {
      std::memset(buffer, 0x11, kArea);
      ASSERT_EQ(SetMem(buffer + start, length, 0xE7), buffer + start);
      for (size_t i = 0; i < kArea; ++i) {
        ASSERT_EQ(buffer[i], i >= start && i < start + length ? 0xE7 : 0x11)
            << "start " << start << ", length " << length << ", byte " << i;
      }
    }
  }
}

TEST(Memory, SetAndZeroFillExactlyTheRange) {
  std::vector<uint8_t> buffer(64, 0x11);
  EXPECT_EQ(SetMem(buffer.data() + 8, 40, 0xC3), buffer.data() + 8);
  for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], i >= 8 && i < 48 ? 0xC3 : 0x11) << i;
  ZeroMem(buffer.data() + 10, 4);
  EXPECT_EQ(buffer[9], 0xC3);
  EXPECT_EQ(buffer[10], 0);
  EXPECT_EQ(buffer[13], 0);
  EXPECT_EQ(buffer[14], 0xC3);
  // A zero length must write nothing, even though the pointer is valid.
  SetMem(buffer.data(), 0, 0xFF);
  EXPECT_EQ(buffer[0], 0x11);
}

TEST(Memory, CompareOrdersBytesAsUnsigned) {
  const uint8_t low[] = {1, 2, 0x10};
  // As a signed byte 0xF0 would be -16 and sort below 0x10. Only the sign of the result is
  // checked, not its size.
  const uint8_t high[] = {1, 2, 0xF0};
  EXPECT_LT(CompareMem(low, high, 3), 0);
  EXPECT_GT(CompareMem(high, low, 3), 0);
  // The ranges differ at index 2 only, so a length of 2 must not see it.
  EXPECT_EQ(CompareMem(low, high, 2), 0);
  EXPECT_EQ(CompareMem(low, high, 0), 0);
}

TEST(Memory, GuidCopyAndCompare) {
  const EFI_GUID a = {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
  EFI_GUID b = {};
  EXPECT_FALSE(CompareGuid(&a, &b));
  EXPECT_EQ(CopyGuid(&b, &a), &b);
  EXPECT_TRUE(CompareGuid(&a, &b));
  // One flipped bit in the last of the 16 bytes catches a comparison that stops early.
  b.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&a, &b));
}

TEST(Memory, StringLengths) {
  EXPECT_EQ(AsciiStrLen("BIOS update"), 11u);
  EXPECT_EQ(AsciiStrLen(""), 0u);
  // A null string counts as empty instead of being read.
  EXPECT_EQ(AsciiStrLen(nullptr), 0u);
  // No terminator lies within the first 4 characters, so the limit itself is returned; the next
  // line ends at the terminator first.
  EXPECT_EQ(AsciiStrnLenS("abcdef", 4), 4u);
  EXPECT_EQ(AsciiStrnLenS("abc", 10), 3u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 10), 0u);
  // The count is in 16-bit characters, not bytes, so this is 10 and not 20.
  EXPECT_EQ(StrLen(u"SecureBoot"), 10u);
  EXPECT_EQ(StrLen(nullptr), 0u);
}

}  // namespace
