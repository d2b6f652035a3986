/*
 * Compares two flash images byte by byte and groups the differences into half-open ranges, each
 * marked as inside or outside the ranges from PassRanges. ChangedRanges also splits at every edge
 * of those ranges, so one flag holds for a whole range, and ChangedBytes and RangesJson can filter
 * on it.
 */
#include "FlashDiff.h"

namespace fwsim {
namespace {

bool Written(uint64_t offset) {
  for (const FlashRange &range : PassRanges())
    if (offset >= range.start && offset < range.end) return true;
  return false;
}

bool IsBoundary(uint64_t offset) {
  for (const FlashRange &range : PassRanges())
    if (offset == range.start || offset == range.end) return true;
  return false;
}

}  // namespace

std::vector<ChangedRange> ChangedRanges(std::span<const uint8_t> a, std::span<const uint8_t> b, uint64_t base) {
  std::vector<ChangedRange> ranges;
  // Only the common length is compared; a longer image's tail is ignored.
  const size_t size = a.size() < b.size() ? a.size() : b.size();
  bool open = false;
  for (size_t i = 0; i < size; ++i) {
    const uint64_t at = base + i;
    const bool differs = a[i] != b[i];
    // Closing comes before opening so that one byte can do both at a boundary. With differences at
    // 0x1004 to 0x1009 and a pass range starting at 0x1006, the result is 0x1004-0x1006 unwritten
    // and 0x1006-0x100A written.
    if (open && (!differs || IsBoundary(at))) {
      ranges.back().end = at;
      open = false;
    }
    if (differs && !open) {
      ranges.push_back({at, at, Written(at)});
      open = true;
    }
  }
  // A difference that reaches the last compared byte has nothing after it to close it.
  if (open) ranges.back().end = base + size;
  return ranges;
}

uint64_t ChangedBytes(const std::vector<ChangedRange> &ranges, bool written) {
  uint64_t bytes = 0;
  for (const ChangedRange &r : ranges)
    if (r.written == written) bytes += r.end - r.start;
  return bytes;
}

Json RangesJson(const std::vector<ChangedRange> &ranges, bool written) {
  Json out = Json::array();
  for (const ChangedRange &r : ranges)
    if (r.written == written) out.push_back({{"start", r.start}, {"end", r.end}, {"size", r.end - r.start}});
  return out;
}

}  // namespace fwsim
