#include "platform/dxe/FirmwareVolumeModel.h"

#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "platform/core/Platform.h"

namespace platform::dxe {
namespace {

// The length check, the block map in the header and the FVB2 block arithmetic share this size, so
// they agree on where a block starts.
constexpr uint32_t kBlockSize = 0x1000;
// Read enabled and readable, memory mapped, erase polarity 1; not writable.
constexpr EFI_FVB_ATTRIBUTES_2 kFvbAttributes = 0x0002 | 0x0004 | 0x0400 | 0x0800;
// The header struct already holds one block map entry; the extra entry is the terminator. With the
// standard layout this is 64 + 8 = 72 bytes, a multiple of 8, which suits the extended header
// placed right behind it.
constexpr uint16_t kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);

#pragma pack(push, 1)
// Written byte for byte into the image, so the layout must stay a 16-byte GUID followed by a
// 4-byte size. ExtHeaderSize counts this header itself.
struct FV_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
};
#pragma pack(pop)
static_assert(sizeof(FV_EXT_HEADER) == 20, "volume extended header");

// The node length includes the 4-byte node header and is stored low byte first: a 16-byte GUID
// gives 20, stored as 0x14 0x00. The length field has 16 bits, so the body must be at most 0xFFFB
// bytes.
void AppendNode(DevicePathBytes &path, uint8_t type, uint8_t subType, const void *body, size_t size) {
  size_t len = 4 + size;
  path.push_back(type);
  path.push_back(subType);
  path.push_back(static_cast<uint8_t>(len));
  path.push_back(static_cast<uint8_t>(len >> 8));
  const auto *b = static_cast<const uint8_t *>(body);
  path.insert(path.end(), b, b + size);
}

// Type 0x7F with subtype 0xFF is the End Entire node, 4 bytes long. A path without it has no end
// that a reader could find.
void AppendEnd(DevicePathBytes &path) { path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00}); }

}  // namespace

FirmwareVolumeModel::FirmwareVolumeModel(Platform &platform, Config config)
    : platform_(platform), config_(std::move(config)) {
  // Whole blocks are required because the block map and the FVB2 calls count in them: 0x1000 and
  // 0x3000 pass, 0 and 0x1800 throw. The check comes before the allocation, so a refused length
  // leaves nothing to free.
  if (config_.length < kBlockSize || config_.length % kBlockSize != 0 || config_.length > (64u << 20))
    throw std::invalid_argument("firmware volume length must be a multiple of 4 KiB, at most 64 MiB");
  void *memory = nullptr;
  if (EFI_ERROR(platform_.Memory().Allocate(EfiBootServicesData, config_.length, &memory, "platform")))
    throw std::runtime_error("no pool memory for a firmware volume");
  image_ = static_cast<uint8_t *>(memory);
  BuildImage();

  // The owner has to be set before the table is published, since Of reads it on calls such as
  // GetVolumeAttributes.
  fv2_.owner = this;
  fv2_.protocol.GetVolumeAttributes = GetVolumeAttributes;
  fv2_.protocol.SetVolumeAttributes = SetVolumeAttributes;
  fv2_.protocol.ReadFile = ReadFile;
  fv2_.protocol.ReadSection = ReadSection;
  fv2_.protocol.WriteFile = WriteFile;
  fv2_.protocol.GetNextFile = GetNextFile;
  // GetNextFile callers use KeySize to allocate their search key. The key is checked for null but
  // never read or written here.
  fv2_.protocol.KeySize = sizeof(UINTN);
  fv2_.protocol.GetInfo = GetInfo;
  fv2_.protocol.SetInfo = SetInfo;

  fvb_.owner = this;
  fvb_.protocol.GetAttributes = FvbGetAttributes;
  fvb_.protocol.SetAttributes = FvbSetAttributes;
  fvb_.protocol.GetPhysicalAddress = FvbGetPhysicalAddress;
  fvb_.protocol.GetBlockSize = FvbGetBlockSize;
  fvb_.protocol.Read = FvbRead;
  fvb_.protocol.Write = FvbWrite;
  fvb_.protocol.EraseBlocks = FvbEraseBlocks;
}

// After this the address from Base is stale, including where a HOB recorded it.
FirmwareVolumeModel::~FirmwareVolumeModel() {
  if (image_ != nullptr) platform_.Memory().Free(image_);
}

// An erased volume with a valid header and an extended header naming it.
void FirmwareVolumeModel::BuildImage() {
  // With erase polarity 1, erased flash reads as ones, so 0xFF marks everything outside the
  // headers as free space.
  std::memset(image_, 0xFF, config_.length);
  EFI_FIRMWARE_VOLUME_HEADER header;
  std::memset(&header, 0, sizeof header);
  header.FileSystemGuid = gEfiFirmwareFileSystem2Guid;
  header.FvLength = config_.length;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = kFvbAttributes;
  header.HeaderLength = kHeaderLength;
  header.ExtHeaderOffset = kHeaderLength;
  header.Revision = EFI_FVH_REVISION;
  // A single run of equal blocks describes the volume: 1 MiB gives 256 blocks of 0x1000, and the
  // product equals FvLength.
  header.BlockMap[0].NumBlocks = static_cast<UINT32>(config_.length / kBlockSize);
  header.BlockMap[0].Length = kBlockSize;
  std::memcpy(image_, &header, sizeof header);
  // This entry lies just past the header struct. Left at 0xFF it would read as another run of
  // blocks instead of ending the map.
  std::memset(image_ + sizeof header, 0, sizeof(EFI_FV_BLOCK_MAP_ENTRY));  // block map terminator
  // The 16-bit words of the header must add up to zero, checksum included. The field is still zero
  // while summing, so the steps cannot be swapped: a sum of 0x1234 stores 0xEDCC, and a sum of 0
  // wraps to 0. The terminator is inside the summed range; the extended header is not, so it can
  // be written afterwards.
  uint16_t sum = 0;
  for (size_t i = 0; i < kHeaderLength; i += 2) sum = static_cast<uint16_t>(sum + (image_[i] | (image_[i + 1] << 8)));
  uint16_t checksum = static_cast<uint16_t>(0x10000 - sum);
  std::memcpy(image_ + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), &checksum, sizeof checksum);
  FV_EXT_HEADER ext{config_.name, sizeof(FV_EXT_HEADER)};
  std::memcpy(image_ + kHeaderLength, &ext, sizeof ext);
}

uint64_t FirmwareVolumeModel::Base() const { return reinterpret_cast<uintptr_t>(image_); }

EFI_STATUS FirmwareVolumeModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  EFI_HANDLE parent = config_.parent != nullptr ? config_.parent->Handle() : nullptr;
  fv2_.protocol.ParentHandle = parent;
  fvb_.protocol.ParentHandle = parent;
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  EFI_HANDLE handle = nullptr;
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS status = EFI_SUCCESS;
  if (!config_.devicePath.empty())
    status = bs->InstallProtocolInterface(&handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          config_.devicePath.data());
  if (!EFI_ERROR(status) && config_.blockProtocol)
    status = bs->InstallProtocolInterface(&handle, &gEfiFirmwareVolumeBlock2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &fvb_.protocol);
  if (!EFI_ERROR(status))
    status =
        bs->InstallProtocolInterface(&handle, &gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE, &fv2_.protocol);
  if (!EFI_ERROR(status)) handle_ = handle;
  bs->RestoreTPL(old);
  return status;
}

DevicePathBytes FirmwareVolumeModel::FvPath(const EFI_GUID &name) {
  DevicePathBytes path;
  AppendNode(path, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, &name, sizeof name);
  AppendEnd(path);
  return path;
}

// The node stores an inclusive end address: start 0xFF000000 with length 0x100000 ends at
// 0xFF0FFFFF. Length must be at least 1. The fields are copied to offsets 0, 4 and 12 because the
// node has no padding before the 64-bit values.
DevicePathBytes FirmwareVolumeModel::MemoryMappedPath(uint32_t memoryType, uint64_t start, uint64_t length) {
  DevicePathBytes path;
  uint8_t body[20];
  uint64_t end = start + length - 1;
  std::memcpy(body, &memoryType, 4);
  std::memcpy(body + 4, &start, 8);
  std::memcpy(body + 12, &end, 8);
  AppendNode(path, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, body, sizeof body);
  AppendEnd(path);
  return path;
}

// The cast holds only while protocol is the first member of the instance struct, and only for
// pointers to this model's own tables. Null passes through as null, which callers turn into
// EFI_INVALID_PARAMETER.
FirmwareVolumeModel *FirmwareVolumeModel::Of(const EFI_FIRMWARE_VOLUME2_PROTOCOL *fv) {
  return fv == nullptr ? nullptr : reinterpret_cast<const Fv2Instance *>(fv)->owner;
}

FirmwareVolumeModel *FirmwareVolumeModel::Of(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *fvb) {
  return fvb == nullptr ? nullptr : reinterpret_cast<const FvbInstance *>(fvb)->owner;
}

// ---- FV2: a volume with no files ----

EFI_STATUS EFIAPI FirmwareVolumeModel::GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                           EFI_FV_ATTRIBUTES *Attr) {
  if (Of(This) == nullptr || Attr == nullptr) return EFI_INVALID_PARAMETER;
  *Attr = kFvbAttributes;
  return EFI_SUCCESS;
}

// The arguments are not looked at, so even null pointers get EFI_UNSUPPORTED.
EFI_STATUS EFIAPI FirmwareVolumeModel::SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}

// Buffer is the one pointer not checked, since a null Buffer is a legal way to ask for size and
// type alone. The outputs are left untouched.
EFI_STATUS EFIAPI FirmwareVolumeModel::ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                                VOID **, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                                EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus) {
  if (Of(This) == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

// Unlike ReadFile, a null Buffer is refused here.
EFI_STATUS EFIAPI FirmwareVolumeModel::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                                   EFI_SECTION_TYPE, UINTN, VOID **Buffer, UINTN *BufferSize,
                                                   UINT32 *AuthenticationStatus) {
  if (Of(This) == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FirmwareVolumeModel::WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                                                 EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}

// The first search already returns EFI_NOT_FOUND, which ends a caller's enumeration loop with no
// files seen.
EFI_STATUS EFIAPI FirmwareVolumeModel::GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                                   EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                                   EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  if (Of(This) == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
      Size == nullptr)
    return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FirmwareVolumeModel::GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *,
                                               VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolumeModel::SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN,
                                               const VOID *) {
  return EFI_UNSUPPORTED;
}

// ---- FVB2: read-only block access to the volume bytes ----

EFI_STATUS EFIAPI FirmwareVolumeModel::FvbGetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                        EFI_FVB_ATTRIBUTES_2 *Attributes) {
  if (Of(This) == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  *Attributes = kFvbAttributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolumeModel::FvbSetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *,
                                                        EFI_FVB_ATTRIBUTES_2 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolumeModel::FvbGetPhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                             EFI_PHYSICAL_ADDRESS *Address) {
  FirmwareVolumeModel *self = Of(This);
  if (self == nullptr || Address == nullptr) return EFI_INVALID_PARAMETER;
  // Counted before the configured failure is applied, so failed calls show up in
  // PhysicalAddressCalls; calls with null arguments do not.
  ++self->physicalAddressCalls_;
  // Only error codes stop the call; a warning status in the config would still deliver the address
  // and return success.
  if (EFI_ERROR(self->config_.physicalAddressStatus)) return self->config_.physicalAddressStatus;
  *Address = self->Base();
  return EFI_SUCCESS;
}

// Reports how many equal blocks follow from Lba, itself included: in a 256-block volume, Lba 250
// gives 6 and Lba 256 is refused.
EFI_STATUS EFIAPI FirmwareVolumeModel::FvbGetBlockSize(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba,
                                                       UINTN *BlockSize, UINTN *NumberOfBlocks) {
  FirmwareVolumeModel *self = Of(This);
  if (self == nullptr || BlockSize == nullptr || NumberOfBlocks == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t blocks = self->config_.length / kBlockSize;
  if (Lba >= blocks) return EFI_INVALID_PARAMETER;
  *BlockSize = kBlockSize;
  *NumberOfBlocks = blocks - Lba;
  return EFI_SUCCESS;
}

// Refused arguments leave NumBytes and Buffer alone. Otherwise NumBytes returns the count actually
// copied, even when the status is an error.
EFI_STATUS EFIAPI FirmwareVolumeModel::FvbRead(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba,
                                               UINTN Offset, UINTN *NumBytes, UINT8 *Buffer) {
  FirmwareVolumeModel *self = Of(This);
  if (self == nullptr || NumBytes == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t blocks = self->config_.length / kBlockSize;
  if (Lba >= blocks || Offset >= kBlockSize) return EFI_INVALID_PARAMETER;
  // A read stops at the end of its block, as the protocol defines.
  UINTN count = *NumBytes;
  EFI_STATUS status = EFI_SUCCESS;
  // Offset is below the block size here, so the subtraction cannot wrap. At offset 0xFF0, a
  // request for 0x40 bytes copies 0x10 and returns EFI_BAD_BUFFER_SIZE; the caller continues at
  // the next block.
  if (count > kBlockSize - Offset) {
    count = kBlockSize - Offset;
    status = EFI_BAD_BUFFER_SIZE;
  }
  std::memcpy(Buffer, self->image_ + Lba * kBlockSize + Offset, count);
  *NumBytes = count;
  return status;
}

EFI_STATUS EFIAPI FirmwareVolumeModel::FvbWrite(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *, EFI_LBA, UINTN, UINTN *,
                                                UINT8 *) {
  return EFI_ACCESS_DENIED;  // the volume is not writable
}

// The variable arguments are never read, so no block range is examined before the refusal.
EFI_STATUS EFIAPI FirmwareVolumeModel::FvbEraseBlocks(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *, ...) {
  return EFI_ACCESS_DENIED;
}

}  // namespace platform::dxe
