#include "platform/dxe/DeviceModels.h"

#include <cstring>
#include <stdexcept>

#include "platform/core/Platform.h"

namespace platform::dxe {

// Path is taken by reference because the address of its bytes is what gets registered; the
// caller's buffer must outlive the handle and not be reallocated.
EFI_STATUS InstallOnNewHandle(Platform &platform, DevicePathBytes &path,
                              const std::vector<std::pair<const EFI_GUID *, void *>> &interfaces, EFI_HANDLE *handle) {
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  EFI_HANDLE h = nullptr;
  // At TPL_NOTIFY, protocol notifications of that level or below wait until RestoreTPL, so their
  // callbacks see the handle with its full set of interfaces rather than half built.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS status = EFI_SUCCESS;
  if (!path.empty())
    status = bs->InstallProtocolInterface(&h, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, path.data());
  // The first successful install turns the null h into a new handle and later ones add to it. The
  // first error stops the loop.
  for (const auto &[guid, iface] : interfaces) {
    if (EFI_ERROR(status)) break;
    status = bs->InstallProtocolInterface(&h, guid, EFI_NATIVE_INTERFACE, iface);
  }
  // The caller's handle is written only on success, which is why the Install methods can use a
  // non-null handle_ as their "already installed" mark.
  if (!EFI_ERROR(status)) *handle = h;
  bs->RestoreTPL(old);
  return status;
}

EFI_STATUS CheckBlockTransfer(const EFI_BLOCK_IO_MEDIA &media, UINT32 mediaId, EFI_LBA lba, UINTN size,
                              const void *buffer, bool write) {
  if (mediaId != media.MediaId) return EFI_MEDIA_CHANGED;
  if (!media.MediaPresent) return EFI_NO_MEDIA;
  if (write && media.ReadOnly) return EFI_WRITE_PROTECTED;
  if (size == 0) return EFI_SUCCESS;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (media.BlockSize == 0 || size % media.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  const uint64_t count = size / media.BlockSize;
  // Written so that neither comparison can wrap.
  if (lba > media.LastBlock || count > media.LastBlock - lba + 1) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// ---- PCI I/O ----

PciDeviceModel::PciDeviceModel(Platform &platform, Config config)
    : platform_(platform), config_(std::move(config)), attributes_(config_.attributes) {
  // The casts in the callbacks work only while protocol is the first member of the wrapper, since
  // they treat its address as that of the wrapper.
  instance_.owner = this;
  instance_.protocol.GetLocation = GetLocation;
  instance_.protocol.Attributes = DoAttributes;
  instance_.protocol.RomSize = config_.rom.size();
  // Points into config_.rom, so that vector must not be resized after construction.
  instance_.protocol.RomImage = config_.rom.empty() ? nullptr : config_.rom.data();
}

EFI_STATUS PciDeviceModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  return InstallOnNewHandle(platform_, config_.devicePath, {{&gEfiPciIoProtocolGuid, &instance_.protocol}}, &handle_);
}

EFI_STATUS EFIAPI PciDeviceModel::GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                              UINTN *Function) {
  // Every pointer is checked before the first write, so a refused call leaves the outputs
  // untouched.
  if (This == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr)
    return EFI_INVALID_PARAMETER;
  const Config &c = reinterpret_cast<Instance *>(This)->owner->config_;
  *Segment = 0;
  *Bus = c.bus;
  *Device = c.device;
  *Function = c.function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciDeviceModel::DoAttributes(EFI_PCI_IO_PROTOCOL *This,
                                               EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                               UINT64 *Result) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  PciDeviceModel *self = reinterpret_cast<Instance *>(This)->owner;
  self->calls_.push_back(Operation);
  if (EFI_ERROR(self->config_.attributesStatus)) return self->config_.attributesStatus;
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (Result == nullptr) return EFI_INVALID_PARAMETER;
      *Result = self->attributes_;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet: self->attributes_ = Attributes; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationEnable: self->attributes_ |= Attributes; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationDisable: self->attributes_ &= ~Attributes; return EFI_SUCCESS;
    default: return EFI_INVALID_PARAMETER;
  }
}

// ---- Block I/O and Block I/O 2 ----

BlockDeviceModel::BlockDeviceModel(Platform &platform, Config config)
    : platform_(platform), config_(std::move(config)) {
  if (config_.blockSize == 0 || config_.blocks == 0 || config_.blocks > (1ull << 32) / config_.blockSize)
    throw std::invalid_argument("block device: block size and count must be non-zero and at most 4 GiB in all");
  disk_.assign(config_.blockSize * config_.blocks, 0);
  media_.MediaId = 1;
  media_.RemovableMedia = config_.removable ? TRUE : FALSE;
  media_.MediaPresent = TRUE;
  media_.LogicalPartition = config_.logicalPartition ? TRUE : FALSE;
  media_.BlockSize = config_.blockSize;
  media_.IoAlign = 0;
  media_.LastBlock = config_.blocks - 1;
  media_.LogicalBlocksPerPhysicalBlock = 1;
  media_.OptimalTransferLengthGranularity = 1;
  io1_.owner = this;
  io1_.protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  io1_.protocol.Media = &media_;
  io1_.protocol.Reset = Reset;
  io1_.protocol.ReadBlocks = ReadBlocks;
  io1_.protocol.WriteBlocks = WriteBlocks;
  io1_.protocol.FlushBlocks = FlushBlocks;
  io2_.owner = this;
  io2_.protocol.Media = &media_;
  io2_.protocol.Reset = ResetEx;
  io2_.protocol.ReadBlocksEx = ReadBlocksEx;
  io2_.protocol.WriteBlocksEx = WriteBlocksEx;
  io2_.protocol.FlushBlocksEx = FlushBlocksEx;
}

EFI_STATUS BlockDeviceModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  // With both flags off the list stays empty and only a non-empty device path is installed.
  std::vector<std::pair<const EFI_GUID *, void *>> interfaces;
  if (config_.blockIo) interfaces.push_back({&gEfiBlockIoProtocolGuid, &io1_.protocol});
  if (config_.blockIo2) interfaces.push_back({&gEfiBlockIo2ProtocolGuid, &io2_.protocol});
  return InstallOnNewHandle(platform_, config_.devicePath, interfaces, &handle_);
}

EFI_STATUS BlockDeviceModel::Transfer(UINT32 mediaId, EFI_LBA lba, UINTN size, void *buffer, bool write) {
  const EFI_STATUS checked = CheckBlockTransfer(media_, mediaId, lba, size, buffer, write);
  if (EFI_ERROR(checked) || size == 0) return checked;
  uint8_t *at = disk_.data() + lba * media_.BlockSize;
  if (write) {
    std::memcpy(at, buffer, size);
  } else {
    std::memcpy(buffer, at, size);
    ++reads_;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockDeviceModel::Complete(EFI_BLOCK_IO2_TOKEN *token, EFI_STATUS status) {
  // Transfers finish at once; a caller with a token learns the result from it.
  if (token == nullptr || token->Event == nullptr) return status;
  // A failed request is reported by the return value alone: the token is not written and its event
  // is not signalled.
  if (EFI_ERROR(status)) return status;
  // Must be stored before the signal, because the event's notify function may run at once and read
  // it.
  token->TransactionStatus = status;
  platform_.BootServices()->SignalEvent(token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDeviceModel::Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDeviceModel::ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                               UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return reinterpret_cast<Io1 *>(This)->owner->Transfer(MediaId, Lba, BufferSize, Buffer, false);
}

EFI_STATUS EFIAPI BlockDeviceModel::WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                                UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return reinterpret_cast<Io1 *>(This)->owner->Transfer(MediaId, Lba, BufferSize, Buffer, true);
}

EFI_STATUS EFIAPI BlockDeviceModel::FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDeviceModel::ResetEx(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDeviceModel::ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                                 EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  BlockDeviceModel *self = reinterpret_cast<Io2 *>(This)->owner;
  // The transfer is an argument, so the data is already in the buffer by the time Complete signals
  // the event.
  return self->Complete(Token, self->Transfer(MediaId, Lba, BufferSize, Buffer, false));
}

EFI_STATUS EFIAPI BlockDeviceModel::WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                                  EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  BlockDeviceModel *self = reinterpret_cast<Io2 *>(This)->owner;
  return self->Complete(Token, self->Transfer(MediaId, Lba, BufferSize, Buffer, true));
}

EFI_STATUS EFIAPI BlockDeviceModel::FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Writes go straight to the disk buffer, leaving nothing to flush, but a caller waiting on the
  // token's event still needs the signal.
  return reinterpret_cast<Io2 *>(This)->owner->Complete(Token, EFI_SUCCESS);
}

// ---- Load File ----

LoadFileModel::LoadFileModel(Platform &platform, Config config) : platform_(platform), config_(std::move(config)) {
  instance_.owner = this;
  instance_.protocol.LoadFile = LoadFile;
}

EFI_STATUS LoadFileModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  return InstallOnNewHandle(platform_, config_.devicePath, {{&gEfiLoadFileProtocolGuid, &instance_.protocol}},
                            &handle_);
}

EFI_STATUS EFIAPI LoadFileModel::LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN,
                                          UINTN *BufferSize, VOID *Buffer) {
  // FilePath only has to be non-null; its contents do not affect which file is returned.
  if (This == nullptr || FilePath == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const std::vector<uint8_t> &file = reinterpret_cast<Instance *>(This)->owner->config_.file;
  if (file.empty()) return EFI_NOT_FOUND;
  // Callers can ask for the size with a null buffer, then call again. For a 1000-byte file, a
  // 600-byte buffer gets EFI_BUFFER_TOO_SMALL with the size set to 1000 and nothing copied.
  if (Buffer == nullptr || *BufferSize < file.size()) {
    *BufferSize = file.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, file.data(), file.size());
  *BufferSize = file.size();
  return EFI_SUCCESS;
}

}  // namespace platform::dxe
