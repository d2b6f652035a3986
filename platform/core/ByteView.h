// A file or structure in memory read by offset, for parsers of untrusted
// bytes: Has says whether a field lies inside, At copies it out (after the
// caller's Has; fields are little-endian, as the host reads them).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace platform {

struct ByteView {
  std::span<const uint8_t> data;

  bool Has(uint64_t offset, uint64_t length) const { return offset <= data.size() && length <= data.size() - offset; }
  template <typename T>
  T At(uint64_t offset) const {
    T value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
  }
};

}  // namespace platform
