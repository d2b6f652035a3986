// A fuzzed device path handed to code that takes an unbounded path (a
// pointer, no size), as firmware code does. A path well formed within the
// input is passed in an allocation of exactly its size, so a read past its
// End Entire node is caught. Anything else is passed with zeroed memory
// after it, longer than the largest node: every walk then ends on a node
// of length 0 inside that memory, the way it ends on whatever malformed
// bytes follow a broken path in firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include "uefi/DevicePath.h"
}
#include "platform/dxe/DevicePathText.h"

namespace fuzz {

class PathInput {
 public:
  PathInput(const uint8_t *data, size_t size) {
    wellFormedSize_ = platform::dxe::DevicePathSize(data, size);
    if (wellFormedSize_ != 0) {
      bytes_.assign(data, data + wellFormedSize_);
    } else {
      bytes_.assign(data, data + size);
      bytes_.resize(size + kZeroTail, 0);
    }
  }
  bool WellFormed() const { return wellFormedSize_ != 0; }
  // Size of the well-formed path, End Entire included; 0 when malformed.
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
