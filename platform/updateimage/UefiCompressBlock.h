// The blocks of the UEFI standard compression format as the encoder writes
// them: each set's code lengths built from the block's own counts, or the
// fixed lengths where those come out smaller, table and symbols together.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::updateimage::uefi_format {

struct Symbol {
  uint16_t c;         // a literal byte, or kMatchBase + match length
  uint16_t position;  // distance - 1, for a match
};

// Most significant bit first.
class BitWriter {
 public:
  // The low n bits of value, n from 0 to 32.
  void Put(uint32_t value, int n) {
    if (n == 0) return;
    acc_ = acc_ << n | (value & ((uint64_t{1} << n) - 1));
    count_ += n;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> count_));
    }
  }
  // The bytes, the last one padded with 0 bits.
  std::vector<uint8_t> Finish() {
    if (count_ != 0) Put(0, 8 - count_);
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// Appends a block of 1 to kMaxBlockSymbols symbols.
void WriteBlock(BitWriter &writer, std::span<const Symbol> symbols);

}  // namespace platform::updateimage::uefi_format
