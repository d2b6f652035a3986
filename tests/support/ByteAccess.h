// Reads and writes a little-endian field of a fixed memory format by its
// byte offset, the way a peer that does not share our structs would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fwtest {

template <typename T>
T At(const uint8_t *bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// A field of bytes (1 to 8) bytes at offset of a file in memory, bounds checked.
inline void PutLe(std::vector<uint8_t> &file, size_t offset, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}
inline uint64_t GetLe(const std::vector<uint8_t> &file, size_t offset, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{file.at(offset + i)} << (8 * i);
  return value;
}

}  // namespace fwtest
