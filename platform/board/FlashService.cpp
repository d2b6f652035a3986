#include "platform/board/FlashService.h"

#include <algorithm>
#include <cstring>

#include "platform/core/Text.h"

namespace platform::board {

namespace {

using updateimage::BlockTrailer;
using updateimage::Bytes;

}  // namespace

uint32_t FlashService::BufferWindow::MmioRead32(uint64_t offset) {
  if (offset + 4 > kBufferSize) return 0xFFFFFFFFu;
  uint32_t value;
  std::memcpy(&value, buffer_ + offset, sizeof value);
  return value;
}

void FlashService::BufferWindow::MmioWrite32(uint64_t offset, uint32_t value) {
  if (offset + 4 <= kBufferSize) std::memcpy(buffer_ + offset, &value, sizeof value);
}

// The length is compared with the space left rather than added to the offset, so a huge length
// cannot wrap past the check.
void *FlashService::BufferWindow::Window(uint64_t offset, uint64_t length) {
  if (offset > kBufferSize || length > kBufferSize - offset) return nullptr;
  return buffer_ + offset;
}

// buffer_ has to stay declared before window_: members are initialised in declaration order, and
// window_ takes the raw pointer.
FlashService::FlashService(SpiFlash &flash, const SmmFlashServices &smm, updateimage::RsaKey key)
    : flash_(flash), smm_(smm), key_(std::move(key)), buffer_(new uint8_t[kBufferSize]()), window_(buffer_.get()) {
  info_.BufferBase = reinterpret_cast<uint64_t>(buffer_.get());
  info_.BufferSizeMiB = kBufferMiB;
  info_.TriggerPort = kTriggerPort;
  interface_.Info = &info_;
}

void FlashService::Reset() {
  written_.clear();
  refusals_.clear();
  refused_.clear();
  busyNs_ = 0;
}

void FlashService::IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) { TakeBlock(); }

void FlashService::Refuse(const std::string &why) {
  PACKAGE_BLOCK_HEADER header;
  std::memcpy(&header, buffer_.get(), sizeof header);
  refusals_.push_back(why);
  refused_.push_back({header.FlashOffset, header.DataSize, why});
}

std::string FlashService::BlockProblem() const {
  PACKAGE_BLOCK_HEADER header;
  std::memcpy(&header, buffer_.get(), sizeof header);
  const std::string what = "block for flash offset " + Hex(header.FlashOffset);
  if (!smm_.WritePhaseOpen()) return what + ": handed over outside a write phase";
  // The header's lengths mean something only once its signature matches, so this test precedes the
  // body-end computation.
  if (std::memcmp(header.Signature, PACKAGE_BLOCK_SIGNATURE, sizeof header.Signature) != 0) {
    return "no block header in the transfer buffer";
  }
  const uint64_t bodyEnd = PackageBlockBodyEnd(&header);
  if (bodyEnd > kTrailerSlotOffset) return what + ": " + Hex(bodyEnd) + " bytes do not fit the transfer buffer";
  BlockTrailer trailer;
  std::memcpy(&trailer, buffer_.get() + kTrailerSlotOffset, sizeof trailer);
  if (std::string problem = updateimage::RecordProblem(trailer.record, key_.Id()); !problem.empty()) {
    return what + ": " + problem;
  }
  if (!key_.Verify(trailer.record, {Bytes(buffer_.get(), bodyEnd)})) return what + ": bad signature";
  // Widened to 64 bits, because a 32-bit sum such as 0xFFFFF000 + 0x2000 would wrap to 0x1000 and
  // pass.
  if (uint64_t{header.FlashOffset} + header.DataSize > SpiFlash::kSize) return what + ": runs past the flash part";
  return "";
}

void FlashService::TakeBlock() {
  if (std::string problem = BlockProblem(); !problem.empty()) return Refuse(problem);
  PACKAGE_BLOCK_HEADER header;
  std::memcpy(&header, buffer_.get(), sizeof header);
  WriteFlash(header.FlashOffset, buffer_.get() + PACKAGE_BLOCK_HEADER_SIZE + header.ControlSize, header.DataSize);
  written_.push_back({header.FlashOffset, header.DataSize});
}

void FlashService::Spend(uint64_t ns) {
  busyNs_ += ns;
  if (clock_ != nullptr) clock_->AdvanceNs(ns);
}

void FlashService::Program(uint32_t offset, const uint8_t *data, uint32_t size) {
  while (size > 0) {
    // A chunk stops at the page boundary: with 256-byte pages, 0x120 bytes at 0x1F0 go out as
    // 0x10, 0x100 and 0x10, each charged a full page time.
    const uint32_t room = SpiFlash::kPageSize - offset % SpiFlash::kPageSize;
    const uint32_t chunk = std::min(room, size);
    flash_.ProgramPage(offset, Bytes(data, chunk));
    Spend(kPageProgramNs);
    offset += chunk;
    data += chunk;
    size -= chunk;
  }
}

// Bytes of the sector outside [from, to) keep their contents.
void FlashService::WriteSectorMerged(uint32_t sector, const uint8_t *data, uint32_t from, uint32_t to) {
  uint8_t merged[SpiFlash::kSectorSize];
  // The old contents must be copied before the erase wipes the sector.
  std::memcpy(merged, flash_.Contents().data() + sector, sizeof merged);
  std::memcpy(merged + (from - sector), data, to - from);
  flash_.EraseSector(sector);
  Spend(kSectorEraseNs);
  Program(sector, merged, sizeof merged);
}

// Picks a 64 KiB erase where the position is aligned and enough data remains, else a 4 KiB sector,
// merged if only partly covered. For 0x12000 bytes at 0x1F000 that is sector 0x1F000, block
// 0x20000, then sector 0x30000.
void FlashService::WriteFlash(uint32_t offset, const uint8_t *data, uint32_t size) {
  const uint32_t end = offset + size;
  uint32_t at = offset;
  while (at < end) {
    if (at % SpiFlash::kBlockSize == 0 && end - at >= SpiFlash::kBlockSize) {
      flash_.EraseBlock(at);
      Spend(kBlockEraseNs);
      Program(at, data + (at - offset), SpiFlash::kBlockSize);
      at += SpiFlash::kBlockSize;
      continue;
    }
    const uint32_t sector = at - at % SpiFlash::kSectorSize;
    const uint32_t to = std::min(end, sector + SpiFlash::kSectorSize);
    if (at == sector && to == sector + SpiFlash::kSectorSize) {
      flash_.EraseSector(sector);
      Spend(kSectorEraseNs);
      Program(sector, data + (at - offset), SpiFlash::kSectorSize);
    } else {
      WriteSectorMerged(sector, data + (at - offset), at, to);
    }
    at = to;
  }
}

}  // namespace platform::board
