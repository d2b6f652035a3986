/*
 * Routes port and physical-address accesses to the devices that claimed them. Both maps scan a
 * short list of ranges, and since Claim refuses overlaps, at most one range can match and the
 * order of claims does not matter. IoBus passes devices the full port number, while PhysMap passes
 * an offset from the claimed base and falls back to live pool memory when no device matches.
 */
#include "platform/core/Bus.h"

#include <cstring>
#include <stdexcept>

#include "platform/core/Pool.h"

namespace platform {

namespace {

uint32_t AllOnes(uint8_t width) {
  if (width == 1) return 0xFFu;
  if (width == 2) return 0xFFFFu;
  return 0xFFFFFFFFu;
}

// [base, base + size) without wrapping past 2^64.
bool Contains(uint64_t base, uint64_t size, uint64_t address, uint64_t length) {
  if (address < base) return false;
  const uint64_t offset = address - base;
  // Subtracting avoids a wrapping sum. With size 0x1000, offset 0xFFE and length 4, only 2 bytes
  // are left, so the access is refused.
  return offset < size && length <= size - offset;
}

}  // namespace

void IoBus::Claim(uint16_t firstPort, uint16_t count, IoDevice *device) {
  if (count == 0 || device == nullptr) throw std::invalid_argument("IoBus::Claim: empty range or no device");
  // Widened to 32 bits so the sum cannot wrap: port 0xFFFF with count 1 gives 0x10000 and is
  // accepted.
  if (uint32_t(firstPort) + count > 0x10000u) throw std::invalid_argument("IoBus::Claim: range past port 0xFFFF");
  for (const Range &r : ranges_) {
    if (firstPort < uint32_t(r.first) + r.count && r.first < uint32_t(firstPort) + count)
      throw std::invalid_argument("IoBus::Claim: ports already claimed");
  }
  ranges_.push_back({firstPort, count, device});
}

IoDevice *IoBus::Find(uint16_t port, uint16_t *first) const {
  for (const Range &r : ranges_) {
    if (port >= r.first && port < uint32_t(r.first) + r.count) {
      *first = r.first;
      return r.device;
    }
  }
  return nullptr;
}

uint32_t IoBus::Read(uint16_t port, uint8_t width) {
  uint16_t first = 0;
  IoDevice *device = Find(port, &first);
  uint32_t value = AllOnes(width);
  if (device != nullptr) {
    // Bits above the access width are dropped, so a device may return more than was asked for.
    value = device->IoRead(port, width) & AllOnes(width);
  } else {
    unclaimed_.push_back({UnclaimedAccess::Kind::IoRead, port, width, 0});
  }
  log_.push_back({false, port, width, value, false, {}});
  return value;
}

void IoBus::Write(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) {
  PortAccess access{true, port, width, value, regs != nullptr, {}};
  if (regs != nullptr) access.registers = *regs;
  // Logged before the device runs, so accesses the device makes in turn appear after the write
  // that caused them.
  log_.push_back(access);
  uint16_t first = 0;
  IoDevice *device = Find(port, &first);
  if (device == nullptr) {
    unclaimed_.push_back({UnclaimedAccess::Kind::IoWrite, port, width, value});
    return;
  }
  device->IoWrite(port, width, value, regs);
}

void PhysMap::Claim(uint64_t base, uint64_t size, MmioDevice *device) {
  if (size == 0 || device == nullptr) throw std::invalid_argument("PhysMap::Claim: empty range or no device");
  // A sum of exactly 0 is allowed: that range ends at the very top of the address space.
  if (base + size < base && base + size != 0) throw std::invalid_argument("PhysMap::Claim: range wraps");
  // Inclusive last addresses keep the overlap test right for a range that ends at 2^64, where an
  // exclusive end would be 0.
  const uint64_t last = base + size - 1;
  for (const Range &r : ranges_) {
    const uint64_t rLast = r.base + r.size - 1;
    if (base <= rLast && r.base <= last) throw std::invalid_argument("PhysMap::Claim: range already claimed");
  }
  ranges_.push_back({base, size, device});
}

const PhysMap::Range *PhysMap::Find(uint64_t address, uint64_t length) const {
  // The whole access must fit in one range; one that straddles two ranges matches neither.
  for (const Range &r : ranges_)
    if (Contains(r.base, r.size, address, length)) return &r;
  return nullptr;
}

uint32_t PhysMap::Read32(uint64_t address) {
  if (const Range *r = Find(address, 4)) return r->device->MmioRead32(address - r->base);
  const void *ram = reinterpret_cast<const void *>(address);
  if (pool_.Containing(ram, 4) != nullptr) {
    uint32_t value;
    std::memcpy(&value, ram, 4);
    return value;
  }
  unclaimed_.push_back({UnclaimedAccess::Kind::MmioRead, address, 4, 0});
  return 0xFFFFFFFFu;
}

void PhysMap::Write32(uint64_t address, uint32_t value) {
  if (const Range *r = Find(address, 4)) {
    r->device->MmioWrite32(address - r->base, value);
    return;
  }
  void *ram = reinterpret_cast<void *>(address);
  if (pool_.Containing(ram, 4) != nullptr) {
    std::memcpy(ram, &value, 4);
    return;
  }
  unclaimed_.push_back({UnclaimedAccess::Kind::MmioWrite, address, 4, value});
}

void *PhysMap::Window(uint64_t address, uint64_t length) {
  // An empty window is looked up as one byte, so its address must still belong to something; the
  // device gets the real length.
  const uint64_t span = length == 0 ? 1 : length;
  if (const Range *r = Find(address, span)) {
    // A device that returns null is not followed by a pool lookup; the request is recorded as
    // unclaimed.
    if (void *p = r->device->Window(address - r->base, length)) return p;
  } else if (pool_.Containing(reinterpret_cast<const void *>(address), span) != nullptr) {
    return reinterpret_cast<void *>(address);
  }
  unclaimed_.push_back({UnclaimedAccess::Kind::Window, address, length, 0});
  return nullptr;
}

}  // namespace platform
