// The UEFI standard compression codec: what the compressor writes the
// decoder reads back, and a damaged stream is refused, never overrun.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/updateimage/UefiCompress.h"
#include "support/CaseName.h"

namespace {

namespace ui = platform::updateimage;
using Bytes = std::vector<uint8_t>;

struct RoundTripCase {
  const char *name;
  Bytes data;
};

// The fixed seed gives the same bytes on each run, as the output of std::mt19937 is laid down by
// the C++ standard; one low byte is taken from each number.
Bytes Random(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 r(seed);
  for (auto &x : b) x = static_cast<uint8_t>(r());
  return b;
}

// Repeats a 16-byte text but adds 1 to the bytes after each 5000, so the pattern shifts now and
// then. Byte 5000, at text position 8, is a space plus 1, which is '!'.
Bytes Repetitive(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("firmware volume "[i % 16] + (i / 5000));
  return b;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Checks the header before decoding, since the output buffer has to have exactly the original
// size.
TEST_P(RoundTripTest, DecodesToTheOriginal) {
  const Bytes &data = GetParam().data;
  Bytes packed = ui::UefiCompress(data);
  auto info = ui::UefiCompressedHeader(packed);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->originalSize, data.size());
  // The header is 8 bytes, two 32-bit sizes, and the compressed size counts only what follows it.
  EXPECT_EQ(info->compressedSize, packed.size() - 8);
  Bytes out(data.size());
  // The decoder returns an error text; an empty one means success.
  EXPECT_EQ(ui::UefiDecompress(packed, out), "");
  EXPECT_EQ(out, data);
}

INSTANTIATE_TEST_SUITE_P(Data, RoundTripTest,
                         ::testing::Values(RoundTripCase{"OneByte", {0x42}},
                                           RoundTripCase{"ThreeEqual", {7, 7, 7}},
                                           RoundTripCase{"Random", Random(20000, 1)},
                                           RoundTripCase{"Zeros", Bytes(300000, 0)},
                                           RoundTripCase{"Repetitive", Repetitive(200000)},
                                           RoundTripCase{"FarMatches", [] {
                                                           // 8191 random bytes followed by the same bytes
                                                           // again: long matches exist only at distance 8191,
                                                           // close to the end of the format's 8 KiB window.
                                                           Bytes b = Random(8191, 2);
                                                           Bytes r = b;
                                                           r.insert(r.end(), b.begin(), b.end());
                                                           return r;
                                                         }()}),
                         fwtest::CaseName());

// A round trip alone would pass with a compressor that finds no matches. This one demands fewer
// than 50000 bytes for 200000.
TEST(UefiCompressTest, RepetitiveDataShrinks) {
  Bytes data = Repetitive(200000);
  EXPECT_LT(ui::UefiCompress(data).size(), data.size() / 4);
}

// With its last byte gone, the stream is one byte shorter than its header claims. Both the header
// reader and the decoder must notice; seven bytes are too few to hold a header at all.
TEST(UefiCompressTest, AHeaderRunningPastTheSourceIsRefused) {
  Bytes packed = ui::UefiCompress(Repetitive(1000));
  packed.pop_back();
  EXPECT_FALSE(ui::UefiCompressedHeader(packed));
  Bytes out(1000);
  EXPECT_NE(ui::UefiDecompress(packed, out), "");
  EXPECT_FALSE(ui::UefiCompressedHeader(Bytes(7, 0)));
}

// The stream is whole and only the destination is wrong, 999 bytes for 1000, so the refusal comes
// from the size comparison.
TEST(UefiCompressTest, ADestinationOfAnotherSizeIsRefused) {
  Bytes packed = ui::UefiCompress(Repetitive(1000));
  Bytes out(999);
  EXPECT_NE(ui::UefiDecompress(packed, out), "");
}

TEST(UefiCompressTest, DamagedStreamsAreRefusedOrDecodedWithinTheOutput) {
  const Bytes data = Repetitive(50000);
  const Bytes packed = ui::UefiCompress(data);
  std::mt19937 r(7);
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = packed;
    // Index 8 and up leaves the header alone, so the damage reaches the decoding itself and not
    // just the size checks. The XOR value is 1 to 255, never 0, so each step changes a byte.
    for (int k = 0; k < 4; ++k) damaged[8 + r() % (damaged.size() - 8)] ^= static_cast<uint8_t>(1 + r() % 255);
    Bytes out(data.size());
    // A damaged stream may still decode, to other bytes, so neither outcome is an error by itself;
    // the test only demands that some are refused.
    if (!ui::UefiDecompress(damaged, out).empty()) ++refused;
  }
  EXPECT_GT(refused, 0);
}

// At distance one each copied byte is the one just written, so the copy has to go forward byte by
// byte; a block copy would read output that is not there yet.
TEST(UefiCompressTest, AMatchAtDistanceOneRepeatsTheLastByte) {
  // "9 9 9 9 9 9" is a literal and a match that overlaps its own output.
  Bytes packed = ui::UefiCompress(Bytes{9, 9, 9, 9, 9, 9});
  Bytes out(6);
  ASSERT_EQ(ui::UefiDecompress(packed, out), "");
  EXPECT_EQ(out, (Bytes{9, 9, 9, 9, 9, 9}));
}

}  // namespace
