// Firmware status registers of the host interface, through the root bridge.
#include "flashwright/me/HeciClient.h"
#include "kit/Entry.h"
#include "uefi/Protocol/PciRootBridgeIo.h"

// Reads the host interface's PCI configuration space in one block and returns one of six status
// registers from it.
#define HECI_CONFIG_WORDS 64u

// Kept after the first successful lookup; a failed lookup is tried again on the next call.
static constinit EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *mRootBridge = nullptr;

static const UINT8 HECI_STATUS_REGISTERS[6] = {HECI_FWSTS1, HECI_FWSTS2, HECI_FWSTS3,
                                               HECI_FWSTS4, HECI_FWSTS5, HECI_FWSTS6};

MEU_STATUS ReadFwStatus(UINT32 Register, UINT32 *Value) {
  if (Value == nullptr || Register < 1 || Register > 6) return MEU_INVALID_PARAMETER;
  if (mRootBridge == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiPciRootBridgeIoProtocolGuid, nullptr, &Interface))) {
      return MEU_STATUS_REGISTER_ERROR;
    }
    mRootBridge = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(Interface);
  }
  UINT32 Config[HECI_CONFIG_WORDS] = {};
  EFI_STATUS Status = mRootBridge->Pci.Read(mRootBridge, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, HECI_PCI_DEVICE, 0, 0),
                                            HECI_CONFIG_WORDS, Config);
  if (EFI_ERROR(Status)) return MEU_STATUS_REGISTER_ERROR;
  *Value = Config[HECI_STATUS_REGISTERS[Register - 1] / 4];
  // All ones is what a PCI read of an absent device gives. Only register 1 is tested this way, and
  // Value has already been written.
  if (Register == 1 && (*Value == 0 || *Value == 0xFFFFFFFFu)) return MEU_STATUS_REGISTER_ERROR;
  return MEU_SUCCESS;
}
