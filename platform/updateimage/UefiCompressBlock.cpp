#include "platform/updateimage/UefiCompressBlock.h"

#include <array>
#include <stdexcept>

#include "platform/updateimage/UefiCompressFormat.h"
#include "platform/updateimage/UefiCompressHuffman.h"

namespace platform::updateimage::uefi_format {

namespace {

// Counts what a writer would write, to size a table before choosing it.
struct BitCounter {
  uint64_t bits = 0;
  void Put(uint32_t, int n) { bits += static_cast<uint64_t>(n); }
};

// One set's code, or the one symbol a set of fewer than two used symbols
// is written as (it then takes no bits per symbol).
struct CodeSet {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  int single = -1;
};

CodeSet Built(std::span<const uint32_t> frequencies) {
  CodeSet set;
  set.lengths = LimitedCodeLengths(frequencies, kMaxCodeLength);
  int used = 0, last = 0;
  for (size_t s = 0; s < frequencies.size(); ++s) {
    if (frequencies[s] == 0) continue;
    ++used;
    last = static_cast<int>(s);
  }
  if (used < 2) set.single = last;
  set.codes = CanonicalCodes(set.lengths);
  return set;
}

// A complete code of two short and symbols - 2 long codes, one bit longer.
CodeSet Fixed(int symbols, uint8_t shortLength) {
  CodeSet set;
  set.lengths.assign(static_cast<size_t>(symbols), static_cast<uint8_t>(shortLength + 1));
  set.lengths[0] = set.lengths[1] = shortLength;
  set.codes = CanonicalCodes(set.lengths);
  return set;
}

int CountWithoutTrailingZeros(const std::vector<uint8_t> &lengths) {
  int n = static_cast<int>(lengths.size());
  while (n > 0 && lengths[static_cast<size_t>(n - 1)] == 0) --n;
  return n;
}

// Lengths of the extra or position set: 3 bits each, 7 and up as 7 followed
// by a unary rest; after the special-th length, a 2-bit run of zeros.
template <typename Sink>
void PutPtLengths(Sink &w, const CodeSet &set, int countBits, int special) {
  if (set.single >= 0) {
    w.Put(0, countBits);
    w.Put(static_cast<uint32_t>(set.single), countBits);
    return;
  }
  const int n = CountWithoutTrailingZeros(set.lengths);
  w.Put(static_cast<uint32_t>(n), countBits);
  for (int i = 0; i < n;) {
    const int len = set.lengths[static_cast<size_t>(i++)];
    if (len < 7) {
      w.Put(static_cast<uint32_t>(len), 3);
    } else {
      w.Put((1u << (len - 3)) - 2, len - 3);
    }
    if (i == special) {
      int zeros = 0;
      while (zeros < 3 && i + zeros < n && set.lengths[static_cast<size_t>(i + zeros)] == 0) ++zeros;
      w.Put(static_cast<uint32_t>(zeros), 2);
      i += zeros;
    }
  }
}

// A C length as an extra-set symbol: s > 2 is length s - 2; 0 one zero;
// 1 and 2 runs of 3-18 and 20-531 zeros, their size in 4 and 9 extra bits.
struct ExtraItem {
  uint8_t symbol;
  uint16_t extra;
};

std::vector<ExtraItem> CharLengthItems(const std::vector<uint8_t> &lengths, int n) {
  std::vector<ExtraItem> items;
  for (int i = 0; i < n;) {
    if (lengths[static_cast<size_t>(i)] != 0) {
      items.push_back({static_cast<uint8_t>(lengths[static_cast<size_t>(i)] + 2), 0});
      ++i;
      continue;
    }
    int run = 0;
    while (i + run < n && lengths[static_cast<size_t>(i + run)] == 0) ++run;
    i += run;
    if (run <= 2) {
      for (int k = 0; k < run; ++k) items.push_back({0, 0});
    } else if (run <= 18) {
      items.push_back({1, static_cast<uint16_t>(run - 3)});
    } else if (run == 19) {
      items.push_back({0, 0});
      items.push_back({1, 15});
    } else {
      items.push_back({2, static_cast<uint16_t>(run - 20)});  // n <= 510 keeps a run within 531
    }
  }
  return items;
}

template <typename Sink>
void PutCharLengths(Sink &w, const CodeSet &set) {
  if (set.single >= 0) {
    // The extra set comes first all the same: one symbol, never used.
    w.Put(0, kTBit);
    w.Put(0, kTBit);
    w.Put(0, kCBit);
    w.Put(static_cast<uint32_t>(set.single), kCBit);
    return;
  }
  const int n = CountWithoutTrailingZeros(set.lengths);
  const std::vector<ExtraItem> items = CharLengthItems(set.lengths, n);
  std::array<uint32_t, kNT> frequencies{};
  for (const ExtraItem &item : items) ++frequencies[item.symbol];
  const CodeSet extra = Built(frequencies);
  PutPtLengths(w, extra, kTBit, kTSpecial);
  w.Put(static_cast<uint32_t>(n), kCBit);
  for (const ExtraItem &item : items) {
    w.Put(extra.codes[item.symbol], extra.lengths[item.symbol]);
    if (item.symbol == 1) w.Put(item.extra, 4);
    if (item.symbol == 2) w.Put(item.extra, kCBit);
  }
}

uint64_t DataBits(const CodeSet &set, std::span<const uint32_t> frequencies) {
  uint64_t bits = 0;
  for (size_t s = 0; s < frequencies.size(); ++s) bits += uint64_t{frequencies[s]} * set.lengths[s];
  return bits;
}

// The cheaper of the built and the fixed code, table and symbols together.
template <typename PutTable>
const CodeSet &Cheaper(const CodeSet &built, const CodeSet &fixed, std::span<const uint32_t> frequencies,
                       PutTable putTable) {
  BitCounter builtBits, fixedBits;
  putTable(builtBits, built);
  putTable(fixedBits, fixed);
  return builtBits.bits + DataBits(built, frequencies) <= fixedBits.bits + DataBits(fixed, frequencies) ? built : fixed;
}

}  // namespace

void WriteBlock(BitWriter &w, std::span<const Symbol> symbols) {
  if (symbols.empty() || symbols.size() > kMaxBlockSymbols)
    throw std::invalid_argument("a block holds 1 to 65535 symbols");
  std::array<uint32_t, kNC> cFrequencies{};
  std::array<uint32_t, kNP> pFrequencies{};
  for (const Symbol &s : symbols) {
    ++cFrequencies[s.c];
    if (s.c >= 256) ++pFrequencies[static_cast<size_t>(PositionCode(s.position))];
  }
  static const CodeSet fixedC = Fixed(kNC, 8);
  static const CodeSet fixedP = Fixed(kNP, 3);
  const CodeSet builtC = Built(cFrequencies), builtP = Built(pFrequencies);
  const CodeSet &c =
      Cheaper(builtC, fixedC, cFrequencies, [](auto &sink, const CodeSet &set) { PutCharLengths(sink, set); });
  const CodeSet &p =
      Cheaper(builtP, fixedP, pFrequencies, [](auto &sink, const CodeSet &set) { PutPtLengths(sink, set, kPBit, -1); });

  w.Put(static_cast<uint32_t>(symbols.size()), 16);
  PutCharLengths(w, c);
  PutPtLengths(w, p, kPBit, -1);
  for (const Symbol &s : symbols) {
    w.Put(c.codes[s.c], c.lengths[s.c]);
    if (s.c < 256) continue;
    const int code = PositionCode(s.position);
    w.Put(p.codes[static_cast<size_t>(code)], p.lengths[static_cast<size_t>(code)]);
    const int extra = PositionExtraBits(code);
    if (extra != 0) w.Put(s.position - (1u << extra), extra);
  }
}

}  // namespace platform::updateimage::uefi_format
