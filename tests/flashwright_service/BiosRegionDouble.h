// The memory-mapped BIOS region of the running firmware, holding a BIOS tag
// that names this board, so a run can get past its identity check.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/core/Platform.h"

namespace fwtest {

class BiosRegionDouble : public platform::MmioDevice {
 public:
  static constexpr uint64_t kBase = 0xFF600000;
  static constexpr uint64_t kSize = 0xA00000;
  static constexpr uint64_t kTagOffset = 0x860000 + 0x100;  // inside the tag search window

  explicit BiosRegionDouble(platform::Platform &platform) : bytes_(kSize, 0xFF) {
    uint8_t *tag = bytes_.data() + kTagOffset;
    std::memset(tag, 0, 96);
    std::memcpy(tag, "$BOOTEFI$", 9);
    std::memcpy(tag + 14, "VX3318QL", 9);
    std::memcpy(tag + 44, "VX3318QL", 9);
    std::memcpy(tag + 74, "ORVA", 5);
    platform.Phys().Claim(kBase, kSize, this);
  }

  uint32_t MmioRead32(uint64_t offset) override {
    uint32_t value;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
  }
  void MmioWrite32(uint64_t, uint32_t) override {}
  void *Window(uint64_t offset, uint64_t length) override {
    if (offset > kSize || length > kSize - offset) return nullptr;
    ++windows_;
    return bytes_.data() + offset;
  }

  // Ranges of the region handed out so far: only the identity check reads it.
  size_t Windows() const { return windows_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t windows_ = 0;
};

}  // namespace fwtest
