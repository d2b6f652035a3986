// Reads a little-endian field of a fixed memory format by its byte offset,
// the way a peer that does not share our structs would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fwtest {

template <typename T>
T At(const uint8_t *bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

}  // namespace fwtest
