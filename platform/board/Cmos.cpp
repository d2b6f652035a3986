#include "platform/board/Cmos.h"

namespace platform::board {

void Cmos::ResetPorts() {
  port70_ = 0;
  upperIndex_ = 0;
  floatingReads_ = 0;
}

uint8_t Cmos::ReadPort(uint16_t port) {
  switch (port) {
    case 0x70:
      if (gate_.IndexReadable()) return port70_;
      ++floatingReads_;
      return 0xFF;
    case 0x71: return ram_[StandardIndex()];
    case 0x72: return upperIndex_;
    case 0x73: return ram_[0x80 + upperIndex_];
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
  for (uint8_t i = 0; i < width; ++i) value |= uint32_t{ReadPort(static_cast<uint16_t>(port + i))} << (8 * i);
  return value;
}

void Cmos::IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) {
  for (uint8_t i = 0; i < width; ++i) WritePort(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace platform::board
