#include "platform/board/PciRootBridge.h"

#include <cstring>

#include "platform/core/Platform.h"

namespace platform::board {

namespace {
constexpr uint32_t kConfigSize = 0x1000;
}

PciRootBridge::PciRootBridge() {
  iface_.owner = this;
  iface_.protocol.Pci.Read = PciRead;
  iface_.protocol.Pci.Write = PciWrite;
}

PciRootBridge::~PciRootBridge() = default;

void PciRootBridge::AddFunction(uint8_t bus, uint8_t device, uint8_t function, PciFunction *f) {
  functions_[{bus, device, function}] = f;
}

void PciRootBridge::Attach(Platform &platform) {
  reads_ = 0;
  windows_.clear();
  for (auto &[key, f] : functions_) {
    auto [bus, device, function] = key;
    auto &window = windows_.emplace(key, EcamWindow(f)).first->second;
    const uint64_t base =
        kPciExpressBase + (uint64_t{bus} << 20) + (uint64_t{device} << 15) + (uint64_t{function} << 12);
    platform.Phys().Claim(base, kConfigSize, &window);
  }
  EFI_HANDLE handle = nullptr;
  platform.Protocols().Install(&handle, gEfiPciRootBridgeIoProtocolGuid, &iface_.protocol);
}

uint32_t PciRootBridge::Read32(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset) {
  auto it = functions_.find({bus, device, function});
  return it == functions_.end() ? 0xFFFFFFFFu : it->second->ConfigRead32(offset);
}

EFI_STATUS EFIAPI PciRootBridge::PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                         EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                         VOID *Buffer) {
  if (This == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // The cast works because protocol is the first member of Interface, so both share one address.
  auto *self = reinterpret_cast<Interface *>(This)->owner;
  if (Width > EfiPciWidthUint32) return EFI_INVALID_PARAMETER;
  const uint32_t size = 1u << Width;
  // A register number in the upper 32 bits takes precedence; if those are zero, the low byte is
  // the register.
  const uint32_t reg = (Address >> 32) != 0 ? static_cast<uint32_t>(Address >> 32) : Address & 0xFF;
  const auto function = static_cast<uint8_t>(Address >> 8);
  const auto device = static_cast<uint8_t>(Address >> 16);
  const auto bus = static_cast<uint8_t>(Address >> 24);
  // Count is bounded before it is multiplied, so the product cannot overflow. An aligned reg also
  // keeps each item inside one 32-bit word.
  if (reg % size != 0 || Count > kConfigSize || uint64_t{reg} + Count * size > kConfigSize) {
    return EFI_INVALID_PARAMETER;
  }
  ++self->reads_;
  auto *out = static_cast<uint8_t *>(Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    const uint32_t at = reg + static_cast<uint32_t>(i) * size;
    // Functions answer whole words only, so smaller items are cut out: two bytes at 0x0E come from
    // the word at 0x0C shifted right by 16.
    const uint32_t word = self->Read32(bus, device, function, at & ~3u);
    const uint32_t value = word >> (8 * (at & 3));
    std::memcpy(out + i * size, &value, size);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRootBridge::PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH,
                                          UINT64, UINTN, VOID *) {
  return EFI_UNSUPPORTED;  // nothing here is written
}

}  // namespace platform::board
