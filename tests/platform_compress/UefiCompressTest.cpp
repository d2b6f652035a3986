// The UEFI standard compression codec: what the compressor writes the
// decoder reads back, and a damaged stream is refused, never overrun.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/updateimage/UefiCompress.h"
#include "platform/updateimage/UefiCompressBlock.h"
#include "support/CaseName.h"

namespace {

using fwtest::PrintTo;

namespace ui = platform::updateimage;
namespace uf = platform::updateimage::uefi_format;
using Bytes = std::vector<uint8_t>;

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

// Words of a small vocabulary: many matches at many distances and lengths.
Bytes Text(size_t n, uint32_t seed) {
  static const char *const words[] = {"the ",    "volume ",  "firmware ", "capsule ", "signed ", "block ",
                                      "header ", "section ", "raw ",      "update ",  "image\n", "of "};
  std::mt19937 r(seed);
  Bytes b;
  while (b.size() < n) {
    const std::string w = words[r() % std::size(words)];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

// Byte k with probability 2^-(k+1): rare bytes get codes longer than the
// decoder's 12-bit table index.
Bytes Skewed(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 r(seed);
  for (auto &x : b) {
    const uint32_t v = r() | 0x80000000u;
    x = static_cast<uint8_t>(std::countr_zero(v));
  }
  return b;
}

// Runs of one byte from 1 to 700 long: distance-1 matches, and runs longer
// than the longest match.
Bytes Runs() {
  Bytes b;
  for (int run = 1; run <= 700; run += 37) b.insert(b.end(), static_cast<size_t>(run), static_cast<uint8_t>(run));
  return b;
}

// block, then block again: every match is exactly block.size() back.
Bytes Twice(const Bytes &block) {
  Bytes b = block;
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

Bytes AllByteValues() {
  Bytes b;
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) b.push_back(static_cast<uint8_t>(v * 7 + round));
  return b;
}

Bytes Decode(const Bytes &packed, size_t size, std::string &problem) {
  Bytes out(size);
  problem = ui::UefiDecompress(packed, out);
  return out;
}

struct RoundTripCase {
  const char *name;
  Bytes data;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, DecodesToTheOriginal) {
  const Bytes &data = GetParam().data;
  const Bytes packed = ui::UefiCompress(data);
  auto info = ui::UefiCompressedHeader(packed);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->originalSize, data.size());
  EXPECT_EQ(info->compressedSize, packed.size() - 8);
  std::string problem;
  EXPECT_EQ(Decode(packed, data.size(), problem), data);
  EXPECT_EQ(problem, "");
}

INSTANTIATE_TEST_SUITE_P(
    Data, RoundTripTest,
    ::testing::Values(RoundTripCase{"Empty", {}}, RoundTripCase{"OneByte", {0x42}},
                      RoundTripCase{"TwoBytes", {0, 0xFF}}, RoundTripCase{"ThreeEqual", {7, 7, 7}},
                      RoundTripCase{"AllByteValues", AllByteValues()}, RoundTripCase{"Random", Random(20000, 1)},
                      RoundTripCase{"Zeros", Bytes(300000, 0)}, RoundTripCase{"Runs", Runs()},
                      RoundTripCase{"Repetitive", Repetitive(200000)}, RoundTripCase{"Text", Text(100000, 3)},
                      RoundTripCase{"Skewed", Skewed(100000, 4)},
                      // Literals only, more than fit one block (and the format's 65535-symbol limit).
                      RoundTripCase{"RandomOverManyBlocks", Random(150000, 5)},
                      RoundTripCase{"TextOverManyBlocks", Text(3u << 20, 6)},
                      // The farthest match the window allows, and one byte beyond it.
                      RoundTripCase{"MatchAtTheWindowEdge", Twice(Random(8191, 2))},
                      RoundTripCase{"MatchJustOutsideTheWindow", Twice(Random(8192, 7))},
                      // 600 bytes again: two longest (256-byte) matches and the rest.
                      RoundTripCase{"LongestMatch", Twice(Random(600, 8))}),
    fwtest::CaseName());

struct SizeCase {
  const char *name;
  Bytes data;
  double atMost;  // compressed over original
};

class CompressedSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CompressedSizeTest, StaysWithinItsBound) {
  const SizeCase &c = GetParam();
  const double ratio = static_cast<double>(ui::UefiCompress(c.data).size()) / static_cast<double>(c.data.size());
  EXPECT_LE(ratio, c.atMost);
}

// Fixed 9-bit codes grew random data by an eighth and coded skewed bytes at
// 8 or 9 bits each; codes built per block do neither. (Skewed bytes carry 2
// bits of entropy each; zlib -6 packs them to 0.32.)
INSTANTIATE_TEST_SUITE_P(Data, CompressedSizeTest,
                         ::testing::Values(SizeCase{"Random", Random(1u << 20, 9), 1.01},
                                           SizeCase{"Skewed", Skewed(1u << 20, 10), 0.33},
                                           SizeCase{"Text", Text(1u << 20, 11), 0.25},
                                           SizeCase{"Repetitive", Repetitive(200000), 0.01},
                                           SizeCase{"Zeros", Bytes(1u << 20, 0), 0.001}),
                         fwtest::CaseName());

// ---- streams written bit by bit ----

Bytes Stream(uint32_t originalSize, const std::function<void(uf::BitWriter &)> &write) {
  uf::BitWriter w;
  write(w);
  const Bytes bits = w.Finish();
  Bytes out(8);
  const uint32_t compressed = static_cast<uint32_t>(bits.size());
  for (int b = 0; b < 4; ++b) {
    out[b] = static_cast<uint8_t>(compressed >> (8 * b));
    out[4 + b] = static_cast<uint8_t>(originalSize >> (8 * b));
  }
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

// One block of symbols whose extra and position sets are a single code.
void SingleSets(uf::BitWriter &w, uint32_t cSymbol, uint32_t pSymbol) {
  w.Put(1, 16);
  w.Put(0, 5), w.Put(0, 5);
  w.Put(0, 9), w.Put(cSymbol, 9);
  w.Put(0, 4), w.Put(pSymbol, 4);
}

// A block of count symbols: the literal 'a', a match of 9 at distance 1,
// then more 'a' (one bit each), each of the sets coded in full. With four
// more the stream ends on a byte boundary (80 bits).
void LiteralAndMatch(uf::BitWriter &w, uint32_t count = 2, int moreLiterals = 0) {
  w.Put(count, 16);
  // Extra set: symbols 2 (a long zero run) and 3 (length 1), one bit each.
  w.Put(4, 5);
  w.Put(0, 3), w.Put(0, 3), w.Put(1, 3);
  w.Put(0, 2);  // no zero run after the third length
  w.Put(1, 3);
  // C set: 97 zeros, 'a' of length 1, 164 zeros, symbol 262 (match of 9) of length 1.
  w.Put(263, 9);
  w.Put(0, 1), w.Put(97 - 20, 9);
  w.Put(1, 1);
  w.Put(0, 1), w.Put(164 - 20, 9);
  w.Put(1, 1);
  w.Put(0, 4), w.Put(0, 4);  // position: distance 1 only
  w.Put(0, 1), w.Put(1, 1);  // 'a', the match
  for (int i = 0; i < moreLiterals; ++i) w.Put(0, 1);
}

TEST(UefiDecompressTest, AStreamWrittenByHandDecodes) {
  std::string problem;
  EXPECT_EQ(Decode(Stream(10, [](uf::BitWriter &w) { LiteralAndMatch(w); }), 10, problem), Bytes(10, 'a'));
  EXPECT_EQ(problem, "");
  const Bytes exact = Stream(14, [](uf::BitWriter &w) { LiteralAndMatch(w, 6, 4); });
  ASSERT_EQ(exact.size(), 8u + 10u);
  EXPECT_EQ(Decode(exact, 14, problem), Bytes(14, 'a'));
  EXPECT_EQ(problem, "");
  // A set of one symbol takes no bits: 'x' six times from two bytes of symbols.
  EXPECT_EQ(Decode(Stream(6,
                          [](uf::BitWriter &w) {
                            w.Put(6, 16);
                            w.Put(0, 5), w.Put(0, 5);
                            w.Put(0, 9), w.Put('x', 9);
                            w.Put(0, 4), w.Put(0, 4);
                          }),
                   6, problem),
            Bytes(6, 'x'));
  EXPECT_EQ(problem, "");
}

struct MalformedCase {
  const char *name;
  uint32_t originalSize;
  std::function<void(uf::BitWriter &)> write;
  const char *problem;
};

class MalformedStreamTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedStreamTest, IsRefusedForItsFault) {
  const MalformedCase &c = GetParam();
  const Bytes stream = Stream(c.originalSize, c.write);
  // Decoded into the middle of a guarded buffer: nothing is written outside.
  Bytes buffer(c.originalSize + 128, 0xA5);
  const std::string problem = ui::UefiDecompress(stream, std::span(buffer.data() + 64, c.originalSize));
  EXPECT_EQ(problem, c.problem);
  for (size_t i = 0; i < 64; ++i) {
    ASSERT_EQ(buffer[i], 0xA5) << "a write before the destination";
    ASSERT_EQ(buffer[64 + c.originalSize + i], 0xA5) << "a write past the destination";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedStreamTest,
    ::testing::Values(
        MalformedCase{"BlockOfNoSymbols", 4, [](uf::BitWriter &w) { w.Put(0, 16); }, "a block of no symbols"},
        MalformedCase{"ExtraCodeBeyondItsSet", 4, [](uf::BitWriter &w) { w.Put(1, 16), w.Put(0, 5), w.Put(19, 5); },
                      "a single code beyond its set"},
        MalformedCase{"MoreExtraLengthsThanSymbols", 4, [](uf::BitWriter &w) { w.Put(1, 16), w.Put(20, 5); },
                      "more code lengths than symbols"},
        MalformedCase{"CodeLengthAbove16", 4,
                      [](uf::BitWriter &w) { w.Put(1, 16), w.Put(1, 5), w.Put(7, 3), w.Put(0x3FF, 10); },
                      "a code length above 16"},
        MalformedCase{
            "ZeroRunPastTheLengths", 4,
            [](uf::BitWriter &w) { w.Put(1, 16), w.Put(3, 5), w.Put(1, 3), w.Put(1, 3), w.Put(1, 3), w.Put(3, 2); },
            "a zero run past the code lengths"},
        MalformedCase{"IncompleteCode", 4,
                      [](uf::BitWriter &w) { w.Put(1, 16), w.Put(2, 5), w.Put(1, 3), w.Put(2, 3); },
                      "a bad code table"},
        MalformedCase{
            "OversubscribedCode", 4,
            [](uf::BitWriter &w) { w.Put(1, 16), w.Put(3, 5), w.Put(1, 3), w.Put(1, 3), w.Put(1, 3), w.Put(0, 2); },
            "a bad code table"},
        MalformedCase{"CharCodeBeyondItsSet", 4,
                      [](uf::BitWriter &w) { w.Put(1, 16), w.Put(0, 5), w.Put(0, 5), w.Put(0, 9), w.Put(510, 9); },
                      "a single code beyond its set"},
        MalformedCase{"MoreCharLengthsThanSymbols", 4,
                      [](uf::BitWriter &w) { w.Put(1, 16), w.Put(0, 5), w.Put(3, 5), w.Put(511, 9); },
                      "more code lengths than symbols"},
        MalformedCase{"CharZeroRunPastTheLengths", 4,
                      [](uf::BitWriter &w) { w.Put(1, 16), w.Put(0, 5), w.Put(2, 5), w.Put(10, 9), w.Put(0, 9); },
                      "a zero run past the code lengths"},
        MalformedCase{"PositionCodeBeyondItsSet", 4,
                      [](uf::BitWriter &w) {
                        w.Put(1, 16), w.Put(0, 5), w.Put(0, 5), w.Put(0, 9), w.Put('x', 9), w.Put(0, 4), w.Put(14, 4);
                      },
                      "a single code beyond its set"},
        MalformedCase{
            "MorePositionLengthsThanSymbols", 4,
            [](uf::BitWriter &w) { w.Put(1, 16), w.Put(0, 5), w.Put(0, 5), w.Put(0, 9), w.Put('x', 9), w.Put(15, 4); },
            "more code lengths than symbols"},
        MalformedCase{"MatchBeforeTheStart", 6, [](uf::BitWriter &w) { SingleSets(w, 256 + 3, 0); },
                      "a match before the start of the output"},
        MalformedCase{"MatchPastTheEnd", 5, [](uf::BitWriter &w) { LiteralAndMatch(w); },
                      "a match past the end of the output"},
        // Six symbols in exactly 10 bytes, and a block of seven: the last
        // is read from past the end.
        MalformedCase{"StreamCutShort", 15, [](uf::BitWriter &w) { LiteralAndMatch(w, 7, 4); },
                      "a stream that ends before its last symbol"}),
    fwtest::CaseName());

TEST(UefiDecompressTest, AStreamCutShortIsRefused) {
  const Bytes data = Text(40000, 12);
  const Bytes packed = ui::UefiCompress(data);
  for (size_t cut = 8; cut < packed.size(); cut += std::max<size_t>(1, packed.size() / 97)) {
    // Exactly the bytes that are left, with the header saying so.
    Bytes shorter(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
    const uint32_t body = static_cast<uint32_t>(cut - 8);
    for (int b = 0; b < 4; ++b) shorter[b] = static_cast<uint8_t>(body >> (8 * b));
    std::string problem;
    Decode(shorter, data.size(), problem);
    EXPECT_NE(problem, "") << "cut at " << cut << " of " << packed.size();
  }
}

TEST(UefiDecompressTest, AHeaderRunningPastTheSourceIsRefused) {
  Bytes packed = ui::UefiCompress(Repetitive(1000));
  packed.pop_back();
  EXPECT_FALSE(ui::UefiCompressedHeader(packed));
  Bytes out(1000);
  EXPECT_NE(ui::UefiDecompress(packed, out), "");
  EXPECT_FALSE(ui::UefiCompressedHeader(Bytes(7, 0)));
}

TEST(UefiDecompressTest, ADestinationOfAnotherSizeIsRefused) {
  Bytes packed = ui::UefiCompress(Repetitive(1000));
  Bytes out(999);
  EXPECT_NE(ui::UefiDecompress(packed, out), "");
}

TEST(UefiDecompressTest, DamagedStreamsAreRefusedOrDecodedWithinTheOutput) {
  const Bytes data = Text(50000, 13);
  const Bytes packed = ui::UefiCompress(data);
  std::mt19937 r(7);
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = packed;
    for (int k = 0; k < 4; ++k) damaged[8 + r() % (damaged.size() - 8)] ^= static_cast<uint8_t>(1 + r() % 255);
    Bytes buffer(data.size() + 64, 0xA5);
    if (!ui::UefiDecompress(damaged, std::span(buffer.data(), data.size())).empty()) ++refused;
    for (size_t i = data.size(); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "a write past the destination";
  }
  EXPECT_GT(refused, 150);
}

}  // namespace
