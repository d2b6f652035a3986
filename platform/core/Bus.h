// The I/O-port bus and the physical-address map on which board devices
// register. An access that no device claims is recorded for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/Hw.h"

namespace platform {

// Devices are called from inside driver frames: they must not throw.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t IoRead(uint16_t port, uint8_t width) = 0;
  // regs is the register image of the write (NULL for a plain write).
  virtual void IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) = 0;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // offset is relative to the claimed base.
  virtual uint32_t MmioRead32(uint64_t offset) = 0;
  virtual void MmioWrite32(uint64_t offset, uint32_t value) = 0;
  // Direct pointer to length bytes at offset, or nullptr if the device has no
  // memory behind that range (registers only).
  virtual void *Window(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
    return nullptr;
  }
};

struct UnclaimedAccess {
  enum class Kind { IoRead, IoWrite, MmioRead, MmioWrite, Window };
  Kind kind;
  uint64_t address;  // port or physical address
  uint64_t width;    // bytes (window: length)
  uint64_t value;    // written value (0 for reads)
};

struct PortAccess {
  bool write;
  uint16_t port;
  uint8_t width;
  uint32_t value;  // value written, or value the read returned
  bool hasRegisters;
  SEAM_REGISTERS registers;
};

class IoBus {
 public:
  // Devices are owned by the caller and must outlive the bus. Overlapping
  // claims are a set-up error (std::invalid_argument).
  void Claim(uint16_t firstPort, uint16_t count, IoDevice *device);
  uint32_t Read(uint16_t port, uint8_t width);
  void Write(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs);
  // An unclaimed read returns all ones, as on a real bus.
  const std::vector<UnclaimedAccess> &Unclaimed() const { return unclaimed_; }
  // Every access, claimed or not, in order.
  const std::vector<PortAccess> &Log() const { return log_; }
  void ClearLog() {
    log_.clear();
    unclaimed_.clear();
  }

 private:
  struct Range {
    uint16_t first;
    uint16_t count;
    IoDevice *device;
  };
  IoDevice *Find(uint16_t port, uint16_t *first) const;
  std::vector<Range> ranges_;
  std::vector<UnclaimedAccess> unclaimed_;
  std::vector<PortAccess> log_;
};

class PoolMemory;

class PhysMap {
 public:
  explicit PhysMap(PoolMemory &pool) : pool_(pool) {}
  // Overlapping claims are a set-up error (std::invalid_argument).
  void Claim(uint64_t base, uint64_t size, MmioDevice *device);
  // A claimed device's registers, else RAM (a live pool allocation), else
  // unclaimed: reads return all ones and the access is recorded.
  uint32_t Read32(uint64_t address);
  void Write32(uint64_t address, uint32_t value);
  // A claimed device's window, else a live pool allocation that contains the
  // whole range (host pool addresses double as physical addresses), else
  // nullptr and the access is recorded as unclaimed.
  void *Window(uint64_t address, uint64_t length);
  const std::vector<UnclaimedAccess> &Unclaimed() const { return unclaimed_; }
  void ClearLog() { unclaimed_.clear(); }

 private:
  struct Range {
    uint64_t base;
    uint64_t size;
    MmioDevice *device;
  };
  const Range *Find(uint64_t address, uint64_t length) const;
  PoolMemory &pool_;
  std::vector<Range> ranges_;
  std::vector<UnclaimedAccess> unclaimed_;
};

}  // namespace platform
