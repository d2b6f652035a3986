// The encoder of the UEFI standard compression format: hash-chain match
// finding over the 8 KiB window, lazy matching (a match is put off by one
// byte when the next byte starts a longer one), and blocks whose code
// lengths are built from their own symbols.
#include "platform/updateimage/UefiCompress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/updateimage/UefiCompressBlock.h"
#include "platform/updateimage/UefiCompressFormat.h"

namespace platform::updateimage {

namespace {

using namespace uefi_format;

// Search effort. A match of kGoodLength quarters the search for a longer
// one at the next byte, one of kLazyLength is taken without that search,
// one of kNiceLength ends the search.
constexpr int kMaxChain = 128;
constexpr uint32_t kGoodLength = 8;
constexpr uint32_t kLazyLength = 16;
constexpr uint32_t kNiceLength = 128;
// Blocks shorter than the format allows follow the data's changes (code,
// tables, strings) more closely; their tables cost the decoder little.
constexpr size_t kBlockSymbols = 0x4000;
static_assert(kBlockSymbols <= kMaxBlockSymbols);

constexpr int kHashBits = 15;
constexpr uint32_t kRingSize = 1u << 13;  // holds every position the window reaches
static_assert(kRingSize > kMaxDistance);

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

uint32_t MatchLength(const uint8_t *a, const uint8_t *b, uint32_t limit) {
  uint32_t l = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; l + 8 <= limit; l += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + l, 8);
      std::memcpy(&y, b + l, 8);
      if (x != y) return l + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (l < limit && a[l] == b[l]) ++l;
  return l;
}

// Chains of earlier positions with the same first three bytes, newest
// first. Positions are stored plus one, so 0 ends a chain.
class MatchFinder {
 public:
  explicit MatchFinder(std::span<const uint8_t> data)
      : data_(data), head_(size_t{1} << kHashBits, 0), previous_(kRingSize, 0) {}

  // The longest match at pos that is longer than atLeast; length 0 when none is.
  Match Find(size_t pos, uint32_t atLeast) {
    const size_t size = data_.size();
    if (pos + kThreshold > size) return {};
    InsertUpTo(pos);
    const uint8_t *d = data_.data();
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, size - pos));
    const uint32_t nice = std::min(kNiceLength, limit);
    uint32_t best = atLeast;
    Match match;
    int chain = atLeast >= kGoodLength ? kMaxChain / 4 : kMaxChain;
    for (uint32_t e = head_[Hash(pos)]; e != 0 && chain-- > 0 && best < limit; e = previous_[(e - 1) % kRingSize]) {
      const size_t from = e - 1;
      const size_t distance = pos - from;
      if (distance > kMaxDistance) break;
      if (d[from + best] != d[pos + best]) continue;
      const uint32_t length = MatchLength(d + from, d + pos, limit);
      if (length <= best) continue;
      best = length;
      match = {length, static_cast<uint32_t>(distance)};
      if (length >= nice) break;
    }
    return match;
  }

 private:
  uint32_t Hash(size_t pos) const {
    const uint8_t *p = data_.data() + pos;
    const uint32_t three = p[0] | p[1] << 8 | p[2] << 16;
    return (three * 2654435761u) >> (32 - kHashBits);
  }

  void InsertUpTo(size_t end) {
    for (; next_ < end; ++next_) {
      if (next_ + kThreshold > data_.size()) continue;
      const uint32_t h = Hash(next_);
      previous_[next_ % kRingSize] = head_[h];
      head_[h] = static_cast<uint32_t>(next_ + 1);
    }
  }

  std::span<const uint8_t> data_;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> previous_;
  size_t next_ = 0;
};

class BlockBuffer {
 public:
  void Literal(uint8_t byte) { Add({byte, 0}); }
  void Match(const Match &m) {
    Add({static_cast<uint16_t>(m.length + kMatchBase), static_cast<uint16_t>(m.distance - 1)});
  }
  std::vector<uint8_t> Finish() {
    if (!symbols_.empty()) WriteBlock(writer_, symbols_);
    return writer_.Finish();
  }

 private:
  void Add(Symbol s) {
    symbols_.push_back(s);
    if (symbols_.size() < kBlockSymbols) return;
    WriteBlock(writer_, symbols_);
    symbols_.clear();
  }
  BitWriter writer_;
  std::vector<Symbol> symbols_;
};

}  // namespace

std::vector<uint8_t> UefiCompress(std::span<const uint8_t> data) {
  if (data.size() > std::numeric_limits<uint32_t>::max() - 1) throw std::length_error("more than 4 GiB to compress");
  MatchFinder finder(data);
  BlockBuffer blocks;
  // pending: the match at i - 1, put off to see whether i starts a longer one.
  Match pending;
  bool literalPending = false;
  for (size_t i = 0; i < data.size();) {
    Match here;
    if (pending.length < kLazyLength) here = finder.Find(i, std::max<uint32_t>(pending.length, kThreshold - 1));
    if (pending.length >= kThreshold && here.length <= pending.length) {
      blocks.Match(pending);
      i += pending.length - 1;
      pending = {};
      literalPending = false;
      continue;
    }
    if (literalPending) blocks.Literal(data[i - 1]);
    literalPending = true;
    pending = here;
    ++i;
  }
  if (literalPending) blocks.Literal(data.back());

  const std::vector<uint8_t> body = blocks.Finish();
  if (body.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("a stream of more than 4 GiB");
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
