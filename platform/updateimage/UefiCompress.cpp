#include "platform/updateimage/UefiCompress.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::updateimage {

namespace {

constexpr int kMaxMatch = 256;
constexpr int kThreshold = 3;
constexpr int kNC = 0xFF + kMaxMatch + 2 - kThreshold;  // 510 char-and-length symbols
constexpr int kCBit = 9;
constexpr int kNP = 14;  // position codes of the 13-bit window
constexpr int kPBit = 4;
constexpr int kNT = 19;  // extra-set symbols (code lengths and zero runs)
constexpr int kTBit = 5;
constexpr int kNPT = kNT;
constexpr int kCTableBits = 12;
constexpr int kPTTableBits = 8;
constexpr int kMaxCodeLength = 16;
constexpr uint32_t kWindow = 1u << 13;
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kMaxBlockSymbols = 0xFFFF;

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// Most significant bit first; bytes past the end read as 0.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> in) : in_(in) {}
  uint32_t Peek32() {
    Refill();
    return static_cast<uint32_t>(acc_ >> (bits_ - 32));
  }
  void Skip(int n) {
    Refill();
    bits_ -= n;
    acc_ &= bits_ >= 64 ? ~0ull : (1ull << bits_) - 1;
  }
  uint32_t Get(int n) {
    if (n == 0) return 0;
    uint32_t v = Peek32() >> (32 - n);
    Skip(n);
    return v;
  }

 private:
  void Refill() {
    while (bits_ <= 56) {
      acc_ = acc_ << 8 | (pos_ < in_.size() ? in_[pos_] : 0);
      ++pos_;
      bits_ += 8;
    }
  }
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// A canonical Huffman decoding table with tree nodes for codes longer than
// the table's bits, built as MakeTable of the UEFI specification's decoder does.
struct HuffmanTable {
  std::vector<uint16_t> table;
  std::array<uint16_t, 2 * kNC> left{};
  std::array<uint16_t, 2 * kNC> right{};
};

bool MakeTable(int symbols, const uint8_t *lengths, int tableBits, HuffmanTable &out) {
  std::array<uint32_t, 18> count{}, start{}, weight{};
  for (int i = 0; i < symbols; ++i) {
    if (lengths[i] > kMaxCodeLength) return false;
    ++count[lengths[i]];
  }
  start[1] = 0;
  for (int i = 1; i <= kMaxCodeLength; ++i) start[i + 1] = start[i] + (count[i] << (kMaxCodeLength - i));
  if (start[17] != (1u << kMaxCodeLength)) return false;  // not a complete code
  const int jut = kMaxCodeLength - tableBits;
  for (int i = 1; i <= tableBits; ++i) {
    start[i] >>= jut;
    weight[i] = 1u << (tableBits - i);
  }
  for (int i = tableBits + 1; i <= kMaxCodeLength; ++i) weight[i] = 1u << (kMaxCodeLength - i);
  out.table.assign(size_t{1} << tableBits, 0);
  // Node numbers start after the symbols, so 0 can mark a free slot only
  // when symbol 0 is never placed in a slot that is also walked.
  std::vector<uint8_t> used(size_t{1} << tableBits, 0);
  uint32_t avail = static_cast<uint32_t>(symbols);
  const uint32_t mask = 1u << (15 - tableBits);
  for (int ch = 0; ch < symbols; ++ch) {
    const int len = lengths[ch];
    if (len == 0) continue;
    const uint32_t next = start[len] + weight[len];
    if (len <= tableBits) {
      for (uint32_t i = start[len]; i < next; ++i) {
        out.table[i] = static_cast<uint16_t>(ch);
        used[i] = 1;
      }
    } else {
      uint32_t k = start[len];
      uint32_t slot = k >> jut;
      uint16_t *p = &out.table[slot];
      bool fresh = !used[slot];
      used[slot] = 1;
      for (int i = len - tableBits; i != 0; --i) {
        if (fresh) {
          if (avail >= out.left.size()) return false;
          out.left[avail] = out.right[avail] = 0;
          *p = static_cast<uint16_t>(avail++);
        }
        const uint16_t node = *p;
        if (node < symbols) return false;  // a code that runs through a leaf
        p = (k & mask) ? &out.right[node] : &out.left[node];
        fresh = *p == 0;
        k <<= 1;
      }
      *p = static_cast<uint16_t>(ch);
    }
    start[len] = next;
  }
  return true;
}

class Decoder {
 public:
  Decoder(std::span<const uint8_t> in, std::span<uint8_t> out) : bits_(in), out_(out) {}

  std::string Run() {
    size_t pos = 0;
    uint32_t blockLeft = 0;
    while (pos < out_.size()) {
      if (blockLeft == 0) {
        blockLeft = bits_.Get(16);
        if (blockLeft == 0) return "a block of no symbols";
        if (std::string e = ReadPtLengths(kNT, kTBit, 3); !e.empty()) return e;
        if (std::string e = ReadCharLengths(); !e.empty()) return e;
        if (std::string e = ReadPtLengths(kNP, kPBit, -1); !e.empty()) return e;
      }
      --blockLeft;
      const int c = DecodeC();
      if (c < 0) return "a code that names no symbol";
      if (c < 256) {
        out_[pos++] = static_cast<uint8_t>(c);
        continue;
      }
      const uint32_t length = static_cast<uint32_t>(c) - (256 - kThreshold);
      const int p = DecodeP();
      if (p < 0) return "a position code that names no symbol";
      const uint32_t distance = static_cast<uint32_t>(p) + 1;
      if (distance > pos) return "a match before the start of the output";
      if (length > out_.size() - pos) return "a match past the end of the output";
      for (uint32_t i = 0; i < length; ++i, ++pos) out_[pos] = out_[pos - distance];
    }
    return "";
  }

 private:
  // Code lengths of the extra set (Special: the index after which a 2-bit
  // run of zero lengths follows) or of the position set.
  std::string ReadPtLengths(int symbols, int countBits, int special) {
    const uint32_t n = bits_.Get(countBits);
    ptLen_.fill(0);
    if (n == 0) {
      const uint32_t c = bits_.Get(countBits);
      if (c >= static_cast<uint32_t>(symbols)) return "a single code beyond its set";
      ptTable_.table.assign(size_t{1} << kPTTableBits, static_cast<uint16_t>(c));
      return "";
    }
    if (n > static_cast<uint32_t>(symbols)) return "more code lengths than symbols";
    uint32_t i = 0;
    while (i < n) {
      uint32_t c = bits_.Peek32() >> 29;
      if (c == 7) {
        uint32_t mask = 1u << 28;
        while (bits_.Peek32() & mask) {
          mask >>= 1;
          if (++c > kMaxCodeLength) return "a code length above 16";
        }
      }
      bits_.Skip(c < 7 ? 3 : static_cast<int>(c) - 3);
      ptLen_[i++] = static_cast<uint8_t>(c);
      if (static_cast<int>(i) == special) {
        uint32_t zeros = bits_.Get(2);
        if (i + zeros > n) return "a zero run past the code lengths";
        while (zeros-- > 0) ptLen_[i++] = 0;
      }
    }
    if (!MakeTable(symbols, ptLen_.data(), kPTTableBits, ptTable_)) return "a bad code table";
    ptSymbols_ = symbols;
    return "";
  }

  std::string ReadCharLengths() {
    const uint32_t n = bits_.Get(kCBit);
    cLen_.fill(0);
    if (n == 0) {
      const uint32_t c = bits_.Get(kCBit);
      if (c >= static_cast<uint32_t>(kNC)) return "a single code beyond its set";
      cTable_.table.assign(size_t{1} << kCTableBits, static_cast<uint16_t>(c));
      return "";
    }
    if (n > static_cast<uint32_t>(kNC)) return "more code lengths than symbols";
    uint32_t i = 0;
    while (i < n) {
      const int c = WalkPt();
      if (c < 0) return "a code that names no symbol";
      if (c <= 2) {
        uint32_t zeros = c == 0 ? 1 : c == 1 ? bits_.Get(4) + 3 : bits_.Get(kCBit) + 20;
        if (i + zeros > n) return "a zero run past the code lengths";
        while (zeros-- > 0) cLen_[i++] = 0;
      } else {
        cLen_[i++] = static_cast<uint8_t>(c - 2);
      }
    }
    if (!MakeTable(kNC, cLen_.data(), kCTableBits, cTable_)) return "a bad code table";
    return "";
  }

  // A symbol of the extra or position set.
  int WalkPt() {
    uint32_t j = ptTable_.table[bits_.Peek32() >> (32 - kPTTableBits)];
    if (j >= static_cast<uint32_t>(ptSymbols_)) {
      uint32_t mask = 1u << (31 - kPTTableBits);
      int steps = 0;
      do {
        if (j >= ptTable_.left.size() || ++steps > kMaxCodeLength) return -1;
        j = (bits_.Peek32() & mask) ? ptTable_.right[j] : ptTable_.left[j];
        mask >>= 1;
      } while (j >= static_cast<uint32_t>(ptSymbols_));
    }
    bits_.Skip(ptLen_[j]);
    return static_cast<int>(j);
  }

  int DecodeC() {
    uint32_t j = cTable_.table[bits_.Peek32() >> (32 - kCTableBits)];
    if (j >= static_cast<uint32_t>(kNC)) {
      uint32_t mask = 1u << (31 - kCTableBits);
      int steps = 0;
      do {
        if (j >= cTable_.left.size() || ++steps > kMaxCodeLength) return -1;
        j = (bits_.Peek32() & mask) ? cTable_.right[j] : cTable_.left[j];
        mask >>= 1;
      } while (j >= static_cast<uint32_t>(kNC));
    }
    bits_.Skip(cLen_[j]);
    return static_cast<int>(j);
  }

  int DecodeP() {
    const int c = WalkPt();
    if (c < 0) return -1;
    if (c <= 1) return c;
    return static_cast<int>((1u << (c - 1)) + bits_.Get(c - 1));
  }

  BitReader bits_;
  std::span<uint8_t> out_;
  HuffmanTable cTable_, ptTable_;
  std::array<uint8_t, kNC> cLen_{};
  std::array<uint8_t, kNPT> ptLen_{};
  int ptSymbols_ = kNT;
};

class BitWriter {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      cur_ = static_cast<uint8_t>(cur_ << 1 | ((value >> i) & 1));
      if (++count_ == 8) {
        out_.push_back(cur_);
        cur_ = 0;
        count_ = 0;
      }
    }
  }
  std::vector<uint8_t> Finish() {
    if (count_ != 0) Put(0, 8 - count_);
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int count_ = 0;
};

// Canonical codes for the lengths, as MakeTable assigns them.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t> &lengths) {
  std::array<uint32_t, 18> count{}, next{};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

// Fixed code lengths: symbols 0 and 1 take 8 bits, the other 508 take 9;
// position codes 0 and 1 take 3 bits, the other 12 take 4.
struct FixedCodes {
  std::vector<uint8_t> cLen = std::vector<uint8_t>(kNC, 9);
  std::vector<uint8_t> pLen = std::vector<uint8_t>(kNP, 4);
  std::vector<uint32_t> cCode, pCode;
  FixedCodes() {
    cLen[0] = cLen[1] = 8;
    pLen[0] = pLen[1] = 3;
    cCode = CanonicalCodes(cLen);
    pCode = CanonicalCodes(pLen);
  }
};

struct Symbol {
  uint16_t c;         // literal byte, or 253 + match length
  uint16_t position;  // distance - 1 for a match
};

void WriteBlock(BitWriter &w, const FixedCodes &codes, const std::vector<Symbol> &symbols) {
  w.Put(static_cast<uint32_t>(symbols.size()), 16);
  // Extra set: lengths 8 and 9 are extra symbols 10 and 11, one bit each.
  // Lengths of symbols 0..11: three zeros, a run of three more, four zeros, 1, 1.
  w.Put(12, kTBit);
  for (int i = 0; i < 3; ++i) w.Put(0, 3);
  w.Put(3, 2);
  for (int i = 6; i < 10; ++i) w.Put(0, 3);
  w.Put(1, 3);
  w.Put(1, 3);
  // Char-and-length set through the extra code: symbol 10 is "0", 11 is "1".
  w.Put(kNC, kCBit);
  for (int s = 0; s < kNC; ++s) w.Put(codes.cLen[s] == 8 ? 0 : 1, 1);
  // Position set: 14 lengths of 3 bits each.
  w.Put(kNP, kPBit);
  for (int s = 0; s < kNP; ++s) w.Put(codes.pLen[s], 3);
  for (const Symbol &s : symbols) {
    w.Put(codes.cCode[s.c], codes.cLen[s.c]);
    if (s.c < 256) continue;
    const uint32_t pos = s.position;
    if (pos <= 1) {
      w.Put(codes.pCode[pos], codes.pLen[pos]);
      continue;
    }
    int bits = 0;
    while ((pos >> bits) > 1) ++bits;  // pos has bits + 1 significant bits
    const int c = bits + 1;
    w.Put(codes.pCode[c], codes.pLen[c]);
    w.Put(pos - (1u << bits), bits);
  }
}

}  // namespace

std::optional<UefiCompressedInfo> UefiCompressedHeader(std::span<const uint8_t> source) {
  if (source.size() < kHeaderSize) return std::nullopt;
  UefiCompressedInfo info{Le32(source.data()), Le32(source.data() + 4)};
  if (info.compressedSize > source.size() - kHeaderSize) return std::nullopt;
  return info;
}

std::string UefiDecompress(std::span<const uint8_t> source, std::span<uint8_t> destination) {
  auto info = UefiCompressedHeader(source);
  if (!info) return "a header that does not fit the source";
  if (info->originalSize != destination.size()) return "an original size other than the destination's";
  Decoder decoder(source.subspan(kHeaderSize, info->compressedSize), destination);
  return decoder.Run();
}

std::vector<uint8_t> UefiCompress(std::span<const uint8_t> data) {
  static const FixedCodes codes;
  constexpr uint32_t kHashSize = 1u << 15;
  constexpr int kChainDepth = 64;
  std::vector<int32_t> head(kHashSize, -1), prev(data.size(), -1);
  auto hash = [&](size_t i) {
    return ((uint32_t{data[i]} << 10) ^ (uint32_t{data[i + 1]} << 5) ^ data[i + 2]) & (kHashSize - 1);
  };
  auto insert = [&](size_t i) {
    if (i + 2 >= data.size()) return;
    uint32_t h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<int32_t>(i);
  };
  BitWriter w;
  std::vector<Symbol> block;
  size_t i = 0;
  while (i < data.size()) {
    uint32_t bestLength = 0, bestDistance = 0;
    if (i + kThreshold <= data.size()) {
      const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, data.size() - i));
      int depth = 0;
      for (int32_t j = head[hash(i)]; j >= 0 && depth < kChainDepth; j = prev[j], ++depth) {
        const uint32_t distance = static_cast<uint32_t>(i - j);
        if (distance > kWindow - 1) break;
        uint32_t l = 0;
        while (l < limit && data[j + l] == data[i + l]) ++l;
        if (l > bestLength) {
          bestLength = l;
          bestDistance = distance;
          if (l == limit) break;
        }
      }
    }
    if (bestLength >= kThreshold) {
      block.push_back({static_cast<uint16_t>(bestLength + 256 - kThreshold), static_cast<uint16_t>(bestDistance - 1)});
      for (uint32_t k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      block.push_back({data[i], 0});
      insert(i);
      ++i;
    }
    if (block.size() == kMaxBlockSymbols) {
      WriteBlock(w, codes, block);
      block.clear();
    }
  }
  if (!block.empty()) WriteBlock(w, codes, block);
  std::vector<uint8_t> body = w.Finish();
  std::vector<uint8_t> out(kHeaderSize);
  const uint32_t compressed = static_cast<uint32_t>(body.size());
  const uint32_t original = static_cast<uint32_t>(data.size());
  for (int b = 0; b < 4; ++b) {
    out[b] = static_cast<uint8_t>(compressed >> (8 * b));
    out[4 + b] = static_cast<uint8_t>(original >> (8 * b));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace platform::updateimage
