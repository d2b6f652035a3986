// The protected flash service. It installs gFlashServiceProtocolGuid, whose
// interface points at FLASH_SERVICE_INFO: a 2 MiB transfer buffer owned by
// the service (its host address doubles as its physical address) and the
// trigger port. A byte written to the trigger port hands over one block:
// header and body at the start of the buffer, the 524-byte trailer at
// TrailerSlot (BufferBase + size - 0x28000). The service checks the
// trailer's RSA-3072 signature over header and body with the board's key
// and writes the data section to the flash part at the offset the header
// names, erasing and programming as the part requires and letting the
// platform's virtual clock run for the part's erase and program times.
// Blocks outside the SMM side's write phase, with a bad signature, or that
// do not fit the buffer or the part are refused, counted and not written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/FlashService.h"
#include "platform/board/FlashTimes.h"
#include "platform/board/SmmFlashServices.h"
#include "platform/board/SpiFlash.h"
#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/updateimage/Signing.h"

namespace platform::board {

class FlashService : public IoDevice {
 public:
  static constexpr uint16_t kTriggerPort = 0x0880;
  static constexpr uint8_t kBufferMiB = 2;
  static constexpr uint64_t kBufferSize = uint64_t{kBufferMiB} * 0x100000;
  static constexpr uint64_t kTrailerSlotOffset = kBufferSize - FLASH_SERVICE_TRAILER_FROM_END;

  struct WrittenBlock {
    uint32_t flashOffset;
    uint32_t size;
  };
  // A refused block as its header named it (the header may be garbage when
  // the buffer held none).
  struct RefusedBlock {
    uint32_t flashOffset;
    uint32_t size;
    std::string why;
  };

  FlashService(SpiFlash &flash, const SmmFlashServices &smm, updateimage::RsaKey key);
  FlashService(const FlashService &) = delete;
  FlashService &operator=(const FlashService &) = delete;

  // The clock that erase and program times advance (none: time stands still).
  void Connect(VirtualClock *clock) { clock_ = clock; }
  void Reset();  // new boot: counters and log cleared

  // The protocol interface to install, and the buffer as a physical range.
  FLASH_SERVICE_PROTOCOL *Interface() { return &interface_; }
  const FLASH_SERVICE_INFO &Info() const { return info_; }
  uint64_t BufferBase() const { return info_.BufferBase; }
  MmioDevice *BufferDevice() { return &window_; }

  uint64_t BlocksWritten() const { return written_.size(); }
  uint64_t BlocksRefused() const { return refusals_.size(); }
  const std::vector<WrittenBlock> &Written() const { return written_; }
  // One line per refused block, in order.
  const std::vector<std::string> &Refusals() const { return refusals_; }
  const std::vector<RefusedBlock> &RefusedBlocks() const { return refused_; }
  // Virtual time the part spent erasing and programming.
  uint64_t BusyNs() const { return busyNs_; }

  uint32_t IoRead(uint16_t port, uint8_t width) override { return 0xFFFFFFFFu; }
  void IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) override;

 private:
  class BufferWindow : public MmioDevice {
   public:
    explicit BufferWindow(uint8_t *buffer) : buffer_(buffer) {}
    uint32_t MmioRead32(uint64_t offset) override;
    void MmioWrite32(uint64_t offset, uint32_t value) override;
    void *Window(uint64_t offset, uint64_t length) override;

   private:
    uint8_t *buffer_;
  };

  void TakeBlock();
  std::string BlockProblem() const;
  void Refuse(const std::string &why);
  void WriteFlash(uint32_t offset, const uint8_t *data, uint32_t size);
  void WriteSectorMerged(uint32_t sector, const uint8_t *data, uint32_t from, uint32_t to);
  void Program(uint32_t offset, const uint8_t *data, uint32_t size);
  void Spend(uint64_t ns);

  SpiFlash &flash_;
  const SmmFlashServices &smm_;
  updateimage::RsaKey key_;
  std::unique_ptr<uint8_t[]> buffer_;
  BufferWindow window_;
  FLASH_SERVICE_INFO info_{};
  FLASH_SERVICE_PROTOCOL interface_{};
  VirtualClock *clock_ = nullptr;
  std::vector<WrittenBlock> written_;
  std::vector<std::string> refusals_;
  std::vector<RefusedBlock> refused_;
  uint64_t busyNs_ = 0;
};

}  // namespace platform::board
