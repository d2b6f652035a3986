// Which bytes two flash images differ in, as ranges, and which of them lie
// outside every range the region passes write (a change there never
// reaches the flash).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Output.h"
#include "UpdateVerdict.h"

namespace fwsim {

struct ChangedRange {
  uint64_t start = 0, end = 0;  // flash [start, end)
  bool written = false;         // inside a range the passes write
};

// Runs of differing bytes of a and b at flash offset base, split where a
// pass range begins or ends.
std::vector<ChangedRange> ChangedRanges(std::span<const uint8_t> a, std::span<const uint8_t> b, uint64_t base = 0);

// Bytes in the ranges that are (or are not) written.
uint64_t ChangedBytes(const std::vector<ChangedRange> &ranges, bool written);

Json RangesJson(const std::vector<ChangedRange> &ranges, bool written);

}  // namespace fwsim
