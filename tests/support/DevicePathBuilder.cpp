#include "DevicePathBuilder.h"

#include <cstring>

namespace test_support {
namespace {

// Lowest byte first, whatever the host's byte order: the value 0x0A0341D0 with 4 bytes appends D0
// 41 03 0A. Higher bytes that do not fit the count are dropped, and a count above 8 would shift
// past the width of value.
void Put(std::vector<uint8_t> &out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutGuid(std::vector<uint8_t> &out, const EFI_GUID &guid) {
  // The GUID goes in as it lies in memory, so its integer fields take the host's byte order, which
  // is the path's own on a little-endian machine.
  const auto *b = reinterpret_cast<const uint8_t *>(&guid);
  out.insert(out.end(), b, b + sizeof guid);
}

}  // namespace

DevicePathBuilder &DevicePathBuilder::Node(uint8_t type, uint8_t subType, const std::vector<uint8_t> &payload) {
  // The length field counts the header too: the two payload bytes of Pci() give 6, stored as 06
  // 00. It is 16 bits wide, so a payload may hold at most 65531 bytes.
  const size_t length = 4 + payload.size();
  bytes_.push_back(type);
  bytes_.push_back(subType);
  Put(bytes_, length, 2);
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

DevicePathBuilder &DevicePathBuilder::Raw(const std::vector<uint8_t> &bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

DevicePathBuilder &DevicePathBuilder::PciRoot(uint32_t uid) {
  std::vector<uint8_t> p;
  Put(p, 0x0A0341D0, 4);  // EISA "PNP0A03"
  Put(p, uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, p);
}

DevicePathBuilder &DevicePathBuilder::Pci(uint8_t device, uint8_t function) {
  // The node stores the function before the device, the reverse of the parameter order.
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
}

DevicePathBuilder &DevicePathBuilder::MemoryMapped(uint32_t memoryType, uint64_t start, uint64_t end) {
  std::vector<uint8_t> p;
  Put(p, memoryType, 4);
  Put(p, start, 8);
  Put(p, end, 8);
  return Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, p);
}

DevicePathBuilder &DevicePathBuilder::VenHw(const EFI_GUID &guid, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> p;
  PutGuid(p, guid);
  p.insert(p.end(), data.begin(), data.end());
  return Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, p);
}

DevicePathBuilder &DevicePathBuilder::Usb(uint8_t port, uint8_t interface) {
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {port, interface});
}

DevicePathBuilder &DevicePathBuilder::Sata(uint16_t hba, uint16_t multiplier, uint16_t lun) {
  std::vector<uint8_t> p;
  Put(p, hba, 2);
  Put(p, multiplier, 2);
  Put(p, lun, 2);
  return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, p);
}

DevicePathBuilder &DevicePathBuilder::Mac(const std::vector<uint8_t> &address, uint8_t ifType) {
  // The address field is 32 bytes wide whatever the address: a 6-byte MAC is followed by 26 zero
  // bytes, and a longer input is cut at 32. The interface type therefore sits at payload offset
  // 32.
  std::vector<uint8_t> p(32, 0);
  std::memcpy(p.data(), address.data(), address.size() < 32 ? address.size() : 32);
  p.push_back(ifType);
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, p);
}

DevicePathBuilder &DevicePathBuilder::Ipv4(const uint8_t remote[4], uint16_t protocol, bool staticIp) {
  std::vector<uint8_t> p(4, 0);           // local address
  p.insert(p.end(), remote, remote + 4);  // remote address
  Put(p, 0, 2);                           // local port
  Put(p, 0, 2);                           // remote port
  Put(p, protocol, 2);
  p.push_back(staticIp ? 1 : 0);
  p.insert(p.end(), 8, 0);  // gateway, subnet mask
  return Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, p);
}

DevicePathBuilder &DevicePathBuilder::HardDriveGpt(uint32_t partition, uint64_t start, uint64_t size,
                                                   const EFI_GUID &signature) {
  std::vector<uint8_t> p;
  Put(p, partition, 4);
  Put(p, start, 8);
  Put(p, size, 8);
  PutGuid(p, signature);
  p.push_back(2);  // GPT
  p.push_back(2);  // GUID signature
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, p);
}

DevicePathBuilder &DevicePathBuilder::File(const std::u16string &name) {
  std::vector<uint8_t> p;
  // Goes by UTF-16 code unit, so a surrogate pair takes two. With the terminator, "AB" becomes 41
  // 00 42 00 00 00 and the node length is 10.
  for (char16_t c : name) Put(p, c, 2);
  Put(p, 0, 2);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, p);
}

DevicePathBuilder &DevicePathBuilder::VenMedia(const EFI_GUID &guid, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> p;
  PutGuid(p, guid);
  p.insert(p.end(), data.begin(), data.end());
  return Node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, p);
}

DevicePathBuilder &DevicePathBuilder::FvFile(const EFI_GUID &name) {
  std::vector<uint8_t> p;
  PutGuid(p, name);
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, p);
}

DevicePathBuilder &DevicePathBuilder::Fv(const EFI_GUID &name) {
  std::vector<uint8_t> p;
  PutGuid(p, name);
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, p);
}

DevicePathBuilder &DevicePathBuilder::Offset(uint64_t start, uint64_t end) {
  std::vector<uint8_t> p;
  // Four reserved bytes stand before the two offsets.
  Put(p, 0, 4);
  Put(p, start, 8);
  Put(p, end, 8);
  return Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, p);
}

DevicePathBuilder &DevicePathBuilder::EndInstance() {
  // Closes one instance of a multi-instance path; nodes added later belong to the next one, and
  // End() is still needed after the last.
  return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {});
}

std::vector<uint8_t> DevicePathBuilder::End() const {
  std::vector<uint8_t> out = bytes_;
  out.insert(out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return out;
}

EFI_GUID TestGuid(uint32_t n) {
  return EFI_GUID{0x7E570000u + n, 0x1234, 0x4ABC, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, static_cast<UINT8>(n)}};
}

}  // namespace test_support
