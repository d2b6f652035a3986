// The memory-mapped BIOS region of the running firmware, holding a BIOS tag
// that names this board, so a run can get past its identity check.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "board/BiosTag.h"
#include "platform/board/BiosTag.h"
#include "platform/core/Platform.h"

namespace fwtest {

class BiosRegionDouble : public platform::MmioDevice {
 public:
  static constexpr uint64_t kBase = 0x100000000ull - FLASH_PART_SIZE + BIOS_REGION_FLASH_OFFSET;
  static constexpr uint64_t kSize = FLASH_PART_SIZE - BIOS_REGION_FLASH_OFFSET;
  // Inside the tag search window.
  static constexpr uint64_t kTagOffset = BIOS_TAG_WINDOW_FLASH_OFFSET - BIOS_REGION_FLASH_OFFSET + 0x100;

  // The default tag names this board.
  explicit BiosRegionDouble(platform::Platform &platform) : bytes_(kSize, 0xFF) {
    platform::board::WriteBiosTag(bytes_, kTagOffset, platform::board::BiosTag{});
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
