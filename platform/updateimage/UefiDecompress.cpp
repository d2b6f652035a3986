// The decoder of the UEFI standard compression format: a 64-bit bit buffer
// refilled a word at a time, and one table lookup per symbol (a second one
// only for codes longer than the table's index).
#include <bit>
#include <cstring>
#include <vector>

#include "platform/updateimage/UefiCompress.h"
#include "platform/updateimage/UefiCompressFormat.h"

namespace platform::updateimage {

namespace {

using namespace uefi_format;

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// Most significant bit first. Bytes past the end read as 0, as the format's
// reference decoder reads them.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> in) : data_(in.data()), size_(in.size()) {}

  // At least 56 bits are buffered afterwards. Bits below the count are
  // either 0 or the stream's own next bits, so OR-ing a whole word is safe.
  void Refill() {
    if (pos_ <= size_ && size_ - pos_ >= 8) {
      uint64_t word;
      std::memcpy(&word, data_ + pos_, sizeof word);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      buffer_ |= word >> count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
      buffer_ |= byte << (56 - count_);
      ++pos_;
      count_ += 8;
    }
  }
  uint64_t Buffer() const { return buffer_; }
  // n bits, 1 to 32, of the buffered ones.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(buffer_ >> (64 - n)); }
  void Skip(int n) {
    buffer_ <<= n;
    count_ -= n;
  }
  uint32_t Get(int n) {
    Refill();
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // Whether more bits were taken than the stream has.
  bool Overran() const { return pos_ > size_ && (pos_ - size_) * 8 > static_cast<size_t>(count_); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t buffer_ = 0;
  int count_ = 0;
};

// A canonical code's decoding table. An entry is symbol | length << 16; an
// entry with kLink set holds the index of the subtable that the next
// (16 - RootBits) bits select in, for codes longer than RootBits.
template <int RootBits>
class CodeTable {
 public:
  static constexpr uint32_t kLink = 1u << 31;
  static constexpr int kSubBits = kMaxCodeLength - RootBits;

  // False unless every length is at most 16 and together they make a
  // complete prefix code (as the format's decoder requires).
  bool Build(const uint8_t *lengths, int symbols) {
    uint32_t count[kMaxCodeLength + 1] = {};
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s] > kMaxCodeLength) return false;
      ++count[lengths[s]];
    }
    uint32_t kraft = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) kraft += count[l] << (kMaxCodeLength - l);
    if (kraft != 1u << kMaxCodeLength) return false;
    uint32_t next[kMaxCodeLength + 2] = {};
    for (int l = 1; l <= kMaxCodeLength; ++l) next[l + 1] = (next[l] + count[l]) << 1;
    entries_.assign(size_t{1} << RootBits, 0);
    for (int s = 0; s < symbols; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const uint32_t code = next[len]++;
      const uint32_t entry = static_cast<uint32_t>(s) | static_cast<uint32_t>(len) << 16;
      if (len <= RootBits) {
        const uint32_t first = code << (RootBits - len);
        std::fill_n(entries_.begin() + first, size_t{1} << (RootBits - len), entry);
        continue;
      }
      const uint32_t root = code >> (len - RootBits);
      if ((entries_[root] & kLink) == 0) {
        entries_[root] = kLink | static_cast<uint32_t>(entries_.size());
        entries_.resize(entries_.size() + (size_t{1} << kSubBits), 0);
      }
      const uint32_t base = entries_[root] & ~kLink;
      const uint32_t low = code & ((1u << (len - RootBits)) - 1);
      const uint32_t first = base + (low << (kMaxCodeLength - len));
      std::fill_n(entries_.begin() + first, size_t{1} << (kMaxCodeLength - len), entry);
    }
    return true;
  }

  // A set of one symbol: it takes no bits.
  void Single(int symbol) { entries_.assign(size_t{1} << RootBits, static_cast<uint32_t>(symbol)); }

  const uint32_t *Entries() const { return entries_.data(); }

  // The entry (symbol | length << 16) the buffer's leading bits name.
  static uint32_t Lookup(const uint32_t *entries, uint64_t buffer) {
    const uint32_t e = entries[buffer >> (64 - RootBits)];
    if ((e & kLink) == 0) return e;
    return entries[(e & ~kLink) + ((buffer >> (64 - kMaxCodeLength)) & ((1u << kSubBits) - 1))];
  }

 private:
  std::vector<uint32_t> entries_;
};

using CharTable = CodeTable<12>;
using PtTable = CodeTable<8>;

// Takes the symbol the bits start with.
template <int RootBits>
uint32_t Take(BitReader &bits, const uint32_t *entries) {
  const uint32_t e = CodeTable<RootBits>::Lookup(entries, bits.Buffer());
  bits.Skip(static_cast<int>(e >> 16));
  return e & 0xFFFF;
}

class Decoder {
 public:
  Decoder(std::span<const uint8_t> in, std::span<uint8_t> out) : bits_(in), out_(out) {}

  const char *Run() {
    size_t pos = 0;
    while (pos < out_.size()) {
      const uint32_t blockLeft = bits_.Get(16);
      if (blockLeft == 0) return "a block of no symbols";
      if (const char *e = ReadTables()) return e;
      if (const char *e = DecodeBlock(blockLeft, pos)) return e;
    }
    // An encoder writes every bit it uses: a stream that needed bits past
    // its end was cut short, whatever the zeros read there decoded to.
    if (bits_.Overran()) return "a stream that ends before its last symbol";
    return nullptr;
  }

 private:
  // The block's three code tables: the extra set, the C set (read with the
  // extra set's codes) and the position set.
  const char *ReadTables() {
    if (const char *e = ReadPtLengths(t_, kNT, kTBit, kTSpecial)) return e;
    if (const char *e = ReadCharLengths()) return e;
    if (const char *e = ReadPtLengths(p_, kNP, kPBit, -1)) return e;
    return nullptr;
  }

  // Decodes blockLeft symbols, or as many as the output has room for, from
  // output position at, which moves past them. Inlined: as a call of its
  // own the loop decodes about a tenth slower.
  [[gnu::always_inline]] const char *DecodeBlock(uint32_t blockLeft, size_t &at) {
    uint8_t *const out = out_.data();
    const size_t size = out_.size();
    size_t pos = at;
    // The block's symbols with the reader and the tables in locals: the
    // output's byte stores could otherwise alias them.
    BitReader bits = bits_;
    const uint32_t *const cEntries = c_.Entries();
    const uint32_t *const pEntries = p_.Entries();
    const char *problem = nullptr;
    for (; blockLeft != 0 && pos < size; --blockLeft) {
      // 56 bits cover the longest symbol: 16 (C) + 16 (P) + 12 extra bits.
      bits.Refill();
      const uint32_t c = Take<12>(bits, cEntries);
      if (c < 256) {
        out[pos++] = static_cast<uint8_t>(c);
        // At least 40 bits are left: a second literal needs no refill (a
        // match is left for the next round, which refills first).
        if (blockLeft > 1 && pos < size) {
          const uint32_t e = CharTable::Lookup(cEntries, bits.Buffer());
          if ((e & 0xFFFF) < 256) {
            bits.Skip(static_cast<int>(e >> 16));
            out[pos++] = static_cast<uint8_t>(e);
            --blockLeft;
          }
        }
        continue;
      }
      const uint32_t length = c - kMatchBase;
      uint32_t position = Take<8>(bits, pEntries);
      if (position > 1) {
        const int extra = static_cast<int>(position) - 1;
        position = (1u << extra) + bits.Peek(extra);
        bits.Skip(extra);
      }
      const size_t distance = size_t{position} + 1;
      if (distance > pos) {
        problem = "a match before the start of the output";
        break;
      }
      if (length > size - pos) {
        problem = "a match past the end of the output";
        break;
      }
      Copy(out + pos, distance, length, size - pos);
      pos += length;
    }
    bits_ = bits;
    at = pos;
    return problem;
  }

  // Copies length bytes from distance back; room is what the output has left.
  static void Copy(uint8_t *to, size_t distance, uint32_t length, size_t room) {
    const uint8_t *from = to - distance;
    if (distance >= 8 && room >= size_t{length} + 8) {
      // Whole words, each read from bytes already written; the last may
      // run up to 7 bytes past the match, inside the output, overwritten later.
      for (uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
  }

  // Lengths of the extra set (special: the count after which a 2-bit run of
  // zero lengths follows) or of the position set. A length is 3 bits; 7
  // goes on in unary: each further 1 adds one, a 0 ends it.
  const char *ReadPtLengths(PtTable &table, int symbols, int countBits, int special) {
    const uint32_t n = bits_.Get(countBits);
    if (n == 0) {
      const uint32_t c = bits_.Get(countBits);
      if (c >= static_cast<uint32_t>(symbols)) return "a single code beyond its set";
      table.Single(static_cast<int>(c));
      return nullptr;
    }
    if (n > static_cast<uint32_t>(symbols)) return "more code lengths than symbols";
    uint8_t lengths[kNT] = {};
    uint32_t i = 0;
    while (i < n) {
      bits_.Refill();
      uint32_t c = bits_.Peek(3);
      if (c == 7) {
        const uint32_t rest = bits_.Peek(16) << 19;  // the bits after the three
        c += static_cast<uint32_t>(std::countl_one(rest));
        if (c > kMaxCodeLength) return "a code length above 16";
        bits_.Skip(static_cast<int>(c) - 3);
      } else {
        bits_.Skip(3);
      }
      lengths[i++] = static_cast<uint8_t>(c);
      if (static_cast<int>(i) == special) {
        const uint32_t zeros = bits_.Get(2);
        if (i + zeros > n) return "a zero run past the code lengths";
        i += zeros;
      }
    }
    if (!table.Build(lengths, symbols)) return "a bad code table";
    return nullptr;
  }

  // The C set's lengths, each an extra-set symbol: 0 is one zero length, 1
  // and 2 runs of 3-18 and 20-531 zeros, s > 2 the length s - 2.
  const char *ReadCharLengths() {
    const uint32_t n = bits_.Get(kCBit);
    if (n == 0) {
      const uint32_t c = bits_.Get(kCBit);
      if (c >= static_cast<uint32_t>(kNC)) return "a single code beyond its set";
      c_.Single(static_cast<int>(c));
      return nullptr;
    }
    if (n > static_cast<uint32_t>(kNC)) return "more code lengths than symbols";
    uint8_t lengths[kNC] = {};
    uint32_t i = 0;
    while (i < n) {
      bits_.Refill();
      const uint32_t t = Take<8>(bits_, t_.Entries());
      if (t > 2) {
        lengths[i++] = static_cast<uint8_t>(t - 2);
        continue;
      }
      const uint32_t zeros = t == 0 ? 1 : t == 1 ? bits_.Get(4) + 3 : bits_.Get(kCBit) + 20;
      if (i + zeros > n) return "a zero run past the code lengths";
      i += zeros;
    }
    if (!c_.Build(lengths, kNC)) return "a bad code table";
    return nullptr;
  }

  BitReader bits_;
  std::span<uint8_t> out_;
  CharTable c_;
  PtTable t_;
  PtTable p_;
};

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
  const char *problem = decoder.Run();
  return problem == nullptr ? "" : problem;
}

}  // namespace platform::updateimage
