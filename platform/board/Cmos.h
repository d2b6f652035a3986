// CMOS RAM: a standard bank of 128 bytes behind index port 0x70 and data port
// 0x71, and an upper bank of 128 bytes behind 0x72 and 0x73. Bit 7 of a write
// to port 0x70 is the NMI mask, not part of the index. Port 0x70 reads back
// what was last written there only while bit 17 of the platform register at
// 0xFDC431FC is set; otherwise the read floats (0xFF). Every port access is
// logged with the CPU's interrupt flag as the boot reports it, so tests can
// see that an index-and-data sequence ran without interrupts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/core/Bus.h"

namespace platform::board {

// The 32-bit platform register whose bit 17 makes port 0x70 readable.
class RtcConfigRegister : public MmioDevice {
 public:
  static constexpr uint64_t kAddress = 0xFDC431FC;
  static constexpr uint32_t kIndexReadable = 1u << 17;

  bool IndexReadable() const { return (value_ & kIndexReadable) != 0; }
  uint32_t Value() const { return value_; }
  void Reset() { value_ = 0; }

  uint32_t MmioRead32(uint64_t offset) override { return offset == 0 ? value_ : 0xFFFFFFFFu; }
  void MmioWrite32(uint64_t offset, uint32_t value) override {
    if (offset == 0) value_ = value;
  }

 private:
  uint32_t value_ = 0;
};

class Cmos : public IoDevice {
 public:
  static constexpr uint16_t kFirstPort = 0x70;
  static constexpr uint16_t kPortCount = 4;
  static constexpr size_t kSize = 256;
  static constexpr uint8_t kNmiMask = 0x80;

  // One byte-wide port access. interruptsEnabled is nullopt while no boot
  // has said where the interrupt flag is read.
  struct Access {
    uint16_t port;
    bool write;
    uint8_t value;  // written, or returned by the read
    std::optional<bool> interruptsEnabled;
  };

  explicit Cmos(const RtcConfigRegister &gate) : gate_(gate) {}

  uint8_t Byte(size_t index) const { return ram_.at(index); }
  void SetByte(size_t index, uint8_t value) { ram_.at(index) = value; }
  const std::array<uint8_t, kSize> &Bytes() const { return ram_; }
  std::array<uint8_t, kSize> &MutableBytes() { return ram_; }

  bool NmiMasked() const { return (port70_ & kNmiMask) != 0; }
  uint8_t StandardIndex() const { return port70_ & 0x7F; }
  uint8_t UpperIndex() const { return upperIndex_; }
  // Reads of port 0x70 while the platform register did not allow them.
  uint64_t FloatingIndexReads() const { return floatingReads_; }
  // Power-on state of the index registers; the RAM keeps its contents. The
  // access log and the interrupt-flag source go with the boot.
  void ResetPorts();

  // Where the interrupt flag of this boot is read at each access.
  void WatchInterrupts(std::function<bool()> enabled) { interruptsEnabled_ = std::move(enabled); }
  // Every access since the last reset or clear, a wide one byte by byte.
  const std::vector<Access> &Accesses() const { return accesses_; }
  void ClearAccesses() { accesses_.clear(); }

  uint32_t IoRead(uint16_t port, uint8_t width) override;
  void IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) override;

 private:
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);
  void Record(uint16_t port, bool write, uint8_t value);

  const RtcConfigRegister &gate_;
  std::array<uint8_t, kSize> ram_{};
  uint8_t port70_ = 0;
  uint8_t upperIndex_ = 0;
  uint64_t floatingReads_ = 0;
  std::function<bool()> interruptsEnabled_;
  std::vector<Access> accesses_;
};

}  // namespace platform::board
