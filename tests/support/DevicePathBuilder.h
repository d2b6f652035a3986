// Builds binary device paths node by node for tests, independently of the
// text parser, so the two can be checked against each other. Raw() and
// Bytes() let a test build malformed paths too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "uefi/DevicePath.h"
}

namespace test_support {

class DevicePathBuilder {
 public:
  DevicePathBuilder &Node(uint8_t type, uint8_t subType, const std::vector<uint8_t> &payload);
  // Bytes appended as they are (a node with a wrong length, a truncated one).
  DevicePathBuilder &Raw(const std::vector<uint8_t> &bytes);

  DevicePathBuilder &PciRoot(uint32_t uid);
  DevicePathBuilder &Pci(uint8_t device, uint8_t function);
  DevicePathBuilder &MemoryMapped(uint32_t memoryType, uint64_t start, uint64_t end);
  DevicePathBuilder &VenHw(const EFI_GUID &guid, const std::vector<uint8_t> &data = {});
  DevicePathBuilder &Usb(uint8_t port, uint8_t interface);
  DevicePathBuilder &Sata(uint16_t hba, uint16_t multiplier, uint16_t lun);
  DevicePathBuilder &Mac(const std::vector<uint8_t> &address, uint8_t ifType);
  DevicePathBuilder &Ipv4(const uint8_t remote[4], uint16_t protocol, bool staticIp);
  DevicePathBuilder &HardDriveGpt(uint32_t partition, uint64_t start, uint64_t size, const EFI_GUID &signature);
  DevicePathBuilder &File(const std::u16string &name);
  DevicePathBuilder &VenMedia(const EFI_GUID &guid, const std::vector<uint8_t> &data = {});
  DevicePathBuilder &FvFile(const EFI_GUID &name);
  DevicePathBuilder &Fv(const EFI_GUID &name);
  DevicePathBuilder &Offset(uint64_t start, uint64_t end);
  DevicePathBuilder &EndInstance();

  // The path so far closed with End Entire.
  std::vector<uint8_t> End() const;
  // The path so far, not closed.
  const std::vector<uint8_t> &Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<uint8_t> &bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
}

// Test GUIDs that read as what they name.
EFI_GUID TestGuid(uint32_t n);

}  // namespace test_support
