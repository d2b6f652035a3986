/*
 * Keeps the part's contents in one byte vector that the erase and program commands change and the
 * mapped reads and windows expose directly, so a command's effect shows in the next read. A
 * refused command leaves the data alone and only bumps refusedOperations, and a mapped write only
 * bumps decodeWrites.
 */
#include "platform/board/SpiFlash.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace platform::board {

SpiFlash::SpiFlash() : data_(kSize, 0xFF) {}

SpiFlash::SpiFlash(std::vector<uint8_t> contents) : data_(std::move(contents)) {
  // Tests data_, because contents has already been moved from here.
  if (data_.size() != kSize) {
    throw std::invalid_argument("a flash part holds exactly " + std::to_string(kSize) + " bytes, not " +
                                std::to_string(data_.size()));
  }
}

bool SpiFlash::EraseSector(uint32_t offset) {
  if (offset % kSectorSize != 0 || offset >= kSize) {
    ++counters_.refusedOperations;
    return false;
  }
  std::memset(data_.data() + offset, 0xFF, kSectorSize);
  ++counters_.sectorErases;
  return true;
}

bool SpiFlash::EraseBlock(uint32_t offset) {
  if (offset % kBlockSize != 0 || offset >= kSize) {
    ++counters_.refusedOperations;
    return false;
  }
  std::memset(data_.data() + offset, 0xFF, kBlockSize);
  ++counters_.blockErases;
  return true;
}

bool SpiFlash::ProgramPage(uint32_t offset, std::span<const uint8_t> data) {
  // The end of the page that holds offset: 0x1F0 lies in page 1, which ends at 0x200, so 16 bytes
  // fit and 17 are refused. The 64-bit sum cannot wrap for offsets near 4 GiB.
  const uint64_t pageEnd = (uint64_t{offset} / kPageSize + 1) * kPageSize;
  if (data.empty() || offset >= kSize || offset + data.size() > pageEnd) {
    ++counters_.refusedOperations;
    return false;
  }
  // Programming drives bits from 1 to 0 only.
  uint8_t *__restrict cells = data_.data() + offset;
  const uint8_t *__restrict bits = data.data();
  for (size_t i = 0; i < data.size(); ++i) cells[i] &= bits[i];
  ++counters_.pagePrograms;
  return true;
}

uint32_t SpiFlash::MmioRead32(uint64_t offset) {
  if (offset + 4 > kSize) return 0xFFFFFFFFu;
  uint32_t value;
  std::memcpy(&value, data_.data() + offset, sizeof value);
  return value;
}

void SpiFlash::MmioWrite32(uint64_t offset, uint32_t value) { ++counters_.decodeWrites; }

void *SpiFlash::Window(uint64_t offset, uint64_t length) {
  // Comparing length with the space left avoids a wrapping sum. An empty window at exactly kSize
  // is allowed.
  if (offset > kSize || length > kSize - offset) return nullptr;
  return data_.data() + offset;
}

}  // namespace platform::board
