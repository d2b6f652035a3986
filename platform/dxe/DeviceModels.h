// Devices whose handles the security driver looks up on an image's device
// path: PCI functions (PCI I/O with its attributes, the embedded-ROM bit
// among them), block devices (Block I/O and/or Block I/O 2 with removable or
// fixed media) and load-file handles. Each owns its handle's device path and
// protocol instances; Install publishes them at TPL_NOTIFY, device path first.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/BlockIo2.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/PciIo.h"
}
#include "platform/dxe/DevicePathFormat.h"

namespace platform {
class Platform;
}

namespace platform::dxe {

// Installs path and the given interfaces on a new handle at TPL_NOTIFY.
EFI_STATUS InstallOnNewHandle(Platform &platform, DevicePathBytes &path,
                              const std::vector<std::pair<const EFI_GUID *, void *>> &interfaces, EFI_HANDLE *handle);

// The argument checks of a ReadBlocks or WriteBlocks call on media, in the
// one order every block device of the model uses, with the Block I/O codes:
// another medium EFI_MEDIA_CHANGED, no medium EFI_NO_MEDIA, a write to a
// read-only medium EFI_WRITE_PROTECTED, then a transfer of no bytes
// EFI_SUCCESS (there is nothing to check it against), no buffer
// EFI_INVALID_PARAMETER, a size that is not whole blocks EFI_BAD_BUFFER_SIZE,
// blocks outside the medium EFI_INVALID_PARAMETER. EFI_SUCCESS with size 0
// means nothing is to be moved.
EFI_STATUS CheckBlockTransfer(const EFI_BLOCK_IO_MEDIA &media, UINT32 mediaId, EFI_LBA lba, UINTN size,
                              const void *buffer, bool write);

class PciDeviceModel {
 public:
  struct Config {
    DevicePathBytes devicePath;  // e.g. PciRoot(0x0)/Pci(0x2,0x0)
    uint64_t attributes = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_IO;
    EFI_STATUS attributesStatus = EFI_SUCCESS;  // an error makes Attributes fail
    uint8_t bus = 0, device = 0, function = 0;
    std::vector<uint8_t> rom;  // RomImage / RomSize
  };
  PciDeviceModel(Platform &platform, Config config);
  PciDeviceModel(const PciDeviceModel &) = delete;
  PciDeviceModel &operator=(const PciDeviceModel &) = delete;

  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return handle_; }
  uint64_t Attributes() const { return attributes_; }
  // Operations passed to Attributes, in order.
  const std::vector<EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION> &AttributeCalls() const { return calls_; }

 private:
  struct Instance {
    EFI_PCI_IO_PROTOCOL protocol;
    PciDeviceModel *owner;
  };
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                       UINTN *Function);
  static EFI_STATUS EFIAPI DoAttributes(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                        UINT64 Attributes, UINT64 *Result);
  Platform &platform_;
  Config config_;
  uint64_t attributes_;
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION> calls_;
};

class BlockDeviceModel {
 public:
  struct Config {
    DevicePathBytes devicePath;  // e.g. PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)
    bool removable = false;
    bool blockIo = true;
    bool blockIo2 = false;
    uint32_t blockSize = 512;
    uint64_t blocks = 2048;  // the medium's size in blocks (held in memory)
    bool logicalPartition = false;
  };
  BlockDeviceModel(Platform &platform, Config config);
  BlockDeviceModel(const BlockDeviceModel &) = delete;
  BlockDeviceModel &operator=(const BlockDeviceModel &) = delete;

  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return handle_; }
  std::vector<uint8_t> &Disk() { return disk_; }
  unsigned Reads() const { return reads_; }

 private:
  struct Io1 {
    EFI_BLOCK_IO_PROTOCOL protocol;
    BlockDeviceModel *owner;
  };
  struct Io2 {
    EFI_BLOCK_IO2_PROTOCOL protocol;
    BlockDeviceModel *owner;
  };
  EFI_STATUS Transfer(UINT32 mediaId, EFI_LBA lba, UINTN size, void *buffer, bool write);
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN);
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                      VOID *Buffer);
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                       VOID *Buffer);
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI ResetEx(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN);
  static EFI_STATUS EFIAPI ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                        EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                         EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token);
  EFI_STATUS Complete(EFI_BLOCK_IO2_TOKEN *token, EFI_STATUS status);

  Platform &platform_;
  Config config_;
  EFI_BLOCK_IO_MEDIA media_{};
  Io1 io1_{};
  Io2 io2_{};
  std::vector<uint8_t> disk_;
  EFI_HANDLE handle_ = nullptr;
  unsigned reads_ = 0;
};

class LoadFileModel {
 public:
  struct Config {
    DevicePathBytes devicePath;  // e.g. VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)
    std::vector<uint8_t> file;   // what LoadFile serves
  };
  LoadFileModel(Platform &platform, Config config);
  LoadFileModel(const LoadFileModel &) = delete;
  LoadFileModel &operator=(const LoadFileModel &) = delete;

  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return handle_; }

 private:
  struct Instance {
    EFI_LOAD_FILE_PROTOCOL protocol;
    LoadFileModel *owner;
  };
  static EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);
  Platform &platform_;
  Config config_;
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace platform::dxe
