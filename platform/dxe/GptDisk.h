// A disk whose blocks come from a disk-image file (as made by sfdisk or
// sgdisk): a handle with the disk's device path and a read-only Block I/O
// protocol that reads the file. Writes are refused; the file is never changed.
#pragma once

#include <string>

extern "C" {
#include "uefi/Protocol/BlockIo.h"
}
#include "platform/dxe/DevicePathFormat.h"

namespace platform {
class Platform;
}

namespace platform::dxe {

class GptDiskModel {
 public:
  struct Config {
    DevicePathBytes devicePath;  // the whole disk, e.g. PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)
    std::string imagePath;       // a whole number of blocks
    uint32_t blockSize = 512;
    bool removable = false;
  };
  GptDiskModel(Platform &platform, Config config);
  ~GptDiskModel();
  GptDiskModel(const GptDiskModel &) = delete;
  GptDiskModel &operator=(const GptDiskModel &) = delete;

  // Opens the file and installs the handle; an error when the file cannot be
  // read or is not a whole number of blocks (Error() says why).
  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return handle_; }
  const std::string &Error() const { return error_; }
  unsigned Reads() const { return reads_; }

 private:
  struct Io {
    EFI_BLOCK_IO_PROTOCOL protocol;
    GptDiskModel *owner;
  };
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN);
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                      VOID *Buffer);
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                       VOID *Buffer);
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This);

  Platform &platform_;
  Config config_;
  int fd_ = -1;
  EFI_BLOCK_IO_MEDIA media_{};
  Io io_{};
  EFI_HANDLE handle_ = nullptr;
  std::string error_;
  unsigned reads_ = 0;
};

}  // namespace platform::dxe
