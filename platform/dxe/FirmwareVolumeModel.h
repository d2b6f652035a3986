// A firmware volume as the DXE core publishes it: one handle with the volume's
// device path, EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL (GetPhysicalAddress,
// ParentHandle, reads of the volume bytes) and EFI_FIRMWARE_VOLUME2_PROTOCOL.
// The volume's bytes, header first, lie in pool memory from construction on,
// so HOBs can name the volume's base before any driver starts.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/FirmwareVolumeBlock2.h"
}
#include "platform/dxe/DevicePathFormat.h"

namespace platform {
class Platform;
}

namespace platform::dxe {

class FirmwareVolumeModel {
 public:
  struct Config {
    EFI_GUID name{};                                 // the volume's name (extended header)
    DevicePathBytes devicePath;                      // e.g. Fv(name) or MemoryMapped(...); empty: no device path
    uint64_t length = 0x1000;                        // FvLength; a multiple of the 4 KiB block size
    const FirmwareVolumeModel *parent = nullptr;     // ParentHandle of both protocols
    bool blockProtocol = true;                       // install FVB2
    EFI_STATUS physicalAddressStatus = EFI_SUCCESS;  // an error makes GetPhysicalAddress fail
  };

  FirmwareVolumeModel(Platform &platform, Config config);
  ~FirmwareVolumeModel();
  FirmwareVolumeModel(const FirmwareVolumeModel &) = delete;
  FirmwareVolumeModel &operator=(const FirmwareVolumeModel &) = delete;

  // Installs the device path and FVB2 first and FV2 last, at TPL_NOTIFY, so
  // an FV2 notification finds the whole handle. Call from host code.
  EFI_STATUS Install();
  bool Installed() const { return handle_ != nullptr; }
  EFI_HANDLE Handle() const { return handle_; }
  // Physical address of the volume (its header), as GetPhysicalAddress reports it.
  uint64_t Base() const;
  uint64_t Length() const { return config_.length; }
  const EFI_GUID &Name() const { return config_.name; }
  const Config &Settings() const { return config_; }
  // Calls of GetPhysicalAddress so far.
  unsigned PhysicalAddressCalls() const { return physicalAddressCalls_; }

  // Path helpers: Fv(name), and MemoryMapped(type, start, start + length - 1).
  static DevicePathBytes FvPath(const EFI_GUID &name);
  static DevicePathBytes MemoryMappedPath(uint32_t memoryType, uint64_t start, uint64_t length);

 private:
  struct Fv2Instance {
    EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
    FirmwareVolumeModel *owner;
  };
  struct FvbInstance {
    EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL protocol;
    FirmwareVolumeModel *owner;
  };
  static FirmwareVolumeModel *Of(const EFI_FIRMWARE_VOLUME2_PROTOCOL *fv);
  static FirmwareVolumeModel *Of(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *fvb);
  static EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attr);
  static EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attr);
  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                                    UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                    EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus);
  static EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                     EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
  static EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                       EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  static EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                   UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                   UINTN BufferSize, const VOID *Buffer);
  static EFI_STATUS EFIAPI FvbGetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                            EFI_FVB_ATTRIBUTES_2 *Attributes);
  static EFI_STATUS EFIAPI FvbSetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                            EFI_FVB_ATTRIBUTES_2 *Attributes);
  static EFI_STATUS EFIAPI FvbGetPhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                 EFI_PHYSICAL_ADDRESS *Address);
  static EFI_STATUS EFIAPI FvbGetBlockSize(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba,
                                           UINTN *BlockSize, UINTN *NumberOfBlocks);
  static EFI_STATUS EFIAPI FvbRead(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba, UINTN Offset,
                                   UINTN *NumBytes, UINT8 *Buffer);
  static EFI_STATUS EFIAPI FvbWrite(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba, UINTN Offset,
                                    UINTN *NumBytes, UINT8 *Buffer);
  static EFI_STATUS EFIAPI FvbEraseBlocks(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, ...);

  void BuildImage();

  Platform &platform_;
  Config config_;
  uint8_t *image_ = nullptr;  // pool memory, config_.length bytes
  Fv2Instance fv2_{};
  FvbInstance fvb_{};
  EFI_HANDLE handle_ = nullptr;
  unsigned physicalAddressCalls_ = 0;
};

}  // namespace platform::dxe
