/*
 * Emulates the two index-and-data port pairs of CMOS RAM. IoRead and IoWrite split an access into
 * bytes, log each with the interrupt flag and pass it to ReadPort or WritePort, which work on the
 * shared index registers.
 */
#include "platform/board/Cmos.h"

namespace platform::board {

void Cmos::ResetPorts() {
  port70_ = 0;
  upperIndex_ = 0;
  floatingReads_ = 0;
  interruptsEnabled_ = nullptr;
  accesses_.clear();
}

void Cmos::Record(uint16_t port, bool write, uint8_t value) {
  // Stays nullopt until WatchInterrupts has supplied a source.
  std::optional<bool> enabled;
  if (interruptsEnabled_) enabled = interruptsEnabled_();
  accesses_.push_back({port, write, value, enabled});
}

uint8_t Cmos::ReadPort(uint16_t port) {
  switch (port) {
    case 0x70:
      if (gate_.IndexReadable()) return port70_;
      ++floatingReads_;
      return 0xFF;
    case 0x71: return ram_[StandardIndex()];
    case 0x72: return upperIndex_;
    // The index was masked to 7 bits when written, so the highest address is 0x80 + 0x7F = 0xFF.
    case 0x73: return ram_[0x80 + upperIndex_];
    // Reached when a wide access runs past port 0x73.
    default: return 0xFF;
  }
}

void Cmos::WritePort(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x70: port70_ = value; break;
    case 0x71: ram_[StandardIndex()] = value; break;
    // The upper bank is 128 bytes; the index's top bit does not leave it.
    case 0x72: upperIndex_ = value & 0x7F; break;
    case 0x73: ram_[0x80 + upperIndex_] = value; break;
    default: break;
  }
}

// A wider access covers consecutive ports, lowest byte first.
uint32_t Cmos::IoRead(uint16_t port, uint8_t width) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < width; ++i) {
    const auto at = static_cast<uint16_t>(port + i);
    const uint8_t byte = ReadPort(at);
    Record(at, false, byte);
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

// Order matters: a 16-bit write of 0x128E to port 0x70 first selects index 0x0E with NMI masked,
// then stores 0x12 there through port 0x71.
void Cmos::IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) {
  for (uint8_t i = 0; i < width; ++i) {
    const auto at = static_cast<uint16_t>(port + i);
    const auto byte = static_cast<uint8_t>(value >> (8 * i));
    Record(at, true, byte);
    WritePort(at, byte);
  }
}

}  // namespace platform::board
