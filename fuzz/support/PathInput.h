// A fuzzed device path handed to code that takes an unbounded path (a
// pointer, no size), as firmware code does. The input is followed by zeroed
// memory longer than the largest node: every walk of a broken path ends on
// a node of length 0 inside it, the way it ends on whatever malformed bytes
// follow a broken path in firmware. Whether the path is well formed is
// judged on those bytes in memory, not on the input alone: an End Entire
// node cut short (7F FF 04) is completed by the zero tail and is a
// well-formed path to the code that reads it. A well-formed path is passed
// in an allocation of exactly its size, so a read past its End Entire node
// is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include "uefi/DevicePath.h"
}
#include "platform/scenario/DevicePathParser.h"

namespace fuzz {

class PathInput {
 public:
  PathInput(const uint8_t *data, size_t size) {
    bytes_.assign(data, data + size);
    bytes_.resize(size + kZeroTail, 0);
    wellFormedSize_ = platform::dxe::DevicePathSize(bytes_.data(), bytes_.size());
    if (wellFormedSize_ != 0) bytes_ = std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + wellFormedSize_);
  }
  bool WellFormed() const { return wellFormedSize_ != 0; }
  // Size of the well-formed path in memory, End Entire included (it may
  // reach into the zero tail, past the input); 0 when malformed.
  size_t WellFormedSize() const { return wellFormedSize_; }
  const EFI_DEVICE_PATH_PROTOCOL *Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes_.data());
  }
  const std::vector<uint8_t> &Bytes() const { return bytes_; }

 private:
  static constexpr size_t kZeroTail = 0x10000 + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  std::vector<uint8_t> bytes_;
  size_t wellFormedSize_ = 0;
};

}  // namespace fuzz
