// The PCI root bridge of segment 0: EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL for
// configuration reads, and the memory-mapped (ECAM) configuration space at
// the PCI Express base. A function without a device reads all ones.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>

extern "C" {
#include "uefi/Protocol/PciRootBridgeIo.h"
}
#include "platform/core/Bus.h"

namespace platform {
class Platform;
}

namespace platform::board {

inline constexpr uint64_t kPciExpressBase = 0xC0000000ull;

// One function's 4 KiB configuration space.
class PciFunction {
 public:
  virtual ~PciFunction() = default;
  // A 32-bit aligned register; all ones when the function is hidden.
  virtual uint32_t ConfigRead32(uint32_t offset) = 0;
};

class PciRootBridge {
 public:
  PciRootBridge();
  PciRootBridge(const PciRootBridge &) = delete;
  PciRootBridge &operator=(const PciRootBridge &) = delete;
  ~PciRootBridge();

  // Owned by the caller; must outlive the bridge's boot.
  void AddFunction(uint8_t bus, uint8_t device, uint8_t function, PciFunction *f);
  // Installs the protocol and claims the ECAM window of each function added.
  void Attach(Platform &platform);
  uint64_t ConfigReads() const { return reads_; }

 private:
  struct Interface {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL protocol;
    PciRootBridge *owner;
  };
  class EcamWindow : public MmioDevice {
   public:
    explicit EcamWindow(PciFunction *f) : f_(f) {}
    uint32_t MmioRead32(uint64_t offset) override { return f_->ConfigRead32(static_cast<uint32_t>(offset & ~3ull)); }
    void MmioWrite32(uint64_t, uint32_t) override {}

   private:
    PciFunction *f_;
  };
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                   UINT64 Address, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                    UINT64 Address, UINTN Count, VOID *Buffer);
  uint32_t Read32(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset);

  Interface iface_{};
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, PciFunction *> functions_;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, EcamWindow> windows_;
  uint64_t reads_ = 0;
};

}  // namespace platform::board
