// The board's 16 MiB SPI flash part. It behaves as NOR flash does: an erase
// sets a 4 KiB sector or a 64 KiB block to 0xFF, a program can only clear
// bits and stays within one 256-byte page, and the part refuses misaligned
// erases and page-crossing programs. The chipset decodes the whole part
// below 4 GiB (flash offset X at 0xFF000000 + X); that decode is read-only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "board/FlashMap.h"
#include "platform/core/Bus.h"

namespace platform::board {

class SpiFlash : public MmioDevice {
 public:
  static constexpr uint64_t kSize = FLASH_PART_SIZE;
  static constexpr uint64_t kDecodeBase = 0x100000000ull - kSize;  // 0xFF000000
  static constexpr uint32_t kSectorSize = 0x1000;
  static constexpr uint32_t kBlockSize = 0x10000;
  static constexpr uint32_t kPageSize = 256;

  struct Counters {
    uint64_t sectorErases = 0;
    uint64_t blockErases = 0;
    uint64_t pagePrograms = 0;
    uint64_t refusedOperations = 0;  // misaligned or out-of-range erases and programs
    uint64_t decodeWrites = 0;       // MMIO writes to the read-only decode
  };

  SpiFlash();  // fully erased
  // contents must be exactly kSize bytes (std::invalid_argument otherwise).
  explicit SpiFlash(std::vector<uint8_t> contents);

  // The part's commands; false when the part refuses one.
  bool EraseSector(uint32_t offset);
  bool EraseBlock(uint32_t offset);
  bool ProgramPage(uint32_t offset, std::span<const uint8_t> data);

  // Raw contents, as a flash programmer sees them.
  const std::vector<uint8_t> &Contents() const { return data_; }
  std::vector<uint8_t> &RawContents() { return data_; }
  const Counters &Stats() const { return counters_; }

  // MmioDevice: the decode below 4 GiB.
  uint32_t MmioRead32(uint64_t offset) override;
  void MmioWrite32(uint64_t offset, uint32_t value) override;
  void *Window(uint64_t offset, uint64_t length) override;

 private:
  std::vector<uint8_t> data_;
  Counters counters_;
};

}  // namespace platform::board
