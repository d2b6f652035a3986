#include "platform/dxe/GptDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dxe/DeviceModels.h"

namespace platform::dxe {

GptDiskModel::GptDiskModel(Platform &platform, Config config) : platform_(platform), config_(std::move(config)) {
  io_.protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
  // The table points at media_ inside this object, so Install can fill it in later, but the object
  // must not move.
  io_.protocol.Media = &media_;
  io_.protocol.Reset = Reset;
  io_.protocol.ReadBlocks = ReadBlocks;
  io_.protocol.WriteBlocks = WriteBlocks;
  io_.protocol.FlushBlocks = FlushBlocks;
  io_.owner = this;
}

GptDiskModel::~GptDiskModel() {
  if (fd_ >= 0) close(fd_);
}

EFI_STATUS GptDiskModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  // A power of two shares no bit with the value one below it: 4096 & 4095 is 0, while 520 & 519 is
  // 512 and is refused.
  if (config_.blockSize < 512 || (config_.blockSize & (config_.blockSize - 1)) != 0) {
    error_ = "block size " + std::to_string(config_.blockSize) + " is not a power of two of at least 512";
    return EFI_INVALID_PARAMETER;
  }
  fd_ = open(config_.imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = config_.imagePath + ": " + std::strerror(errno);
    return EFI_NOT_FOUND;
  }
  struct stat st {};
  // Requiring at least one block also keeps LastBlock from wrapping below zero for an empty file.
  if (fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(config_.blockSize) ||
      st.st_size % config_.blockSize != 0) {
    error_ = config_.imagePath + ": not a whole number of " + std::to_string(config_.blockSize) + "-byte blocks";
    return EFI_BAD_BUFFER_SIZE;
  }
  media_.MediaId = 1;
  media_.RemovableMedia = config_.removable;
  media_.MediaPresent = TRUE;
  media_.ReadOnly = TRUE;
  media_.BlockSize = config_.blockSize;
  media_.IoAlign = 1;
  // LastBlock is an index, not a count: 1 MiB in 512-byte blocks gives 2047. Media must be
  // complete before the install below makes it visible.
  media_.LastBlock = static_cast<EFI_LBA>(st.st_size / config_.blockSize) - 1;
  return InstallOnNewHandle(platform_, config_.devicePath, {{&gEfiBlockIoProtocolGuid, &io_.protocol}}, &handle_);
}

EFI_STATUS EFIAPI GptDiskModel::Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI GptDiskModel::ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                           VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  auto *self = reinterpret_cast<Io *>(This)->owner;
  const EFI_BLOCK_IO_MEDIA &m = self->media_;
  const EFI_STATUS checked = CheckBlockTransfer(m, MediaId, Lba, BufferSize, Buffer, false);
  if (EFI_ERROR(checked) || BufferSize == 0) return checked;
  ++self->reads_;
  auto *out = static_cast<uint8_t *>(Buffer);
  size_t done = 0;
  while (done < BufferSize) {
    const ssize_t n = pread(self->fd_, out + done, BufferSize - done, static_cast<off_t>(Lba * m.BlockSize + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return EFI_DEVICE_ERROR;
    done += static_cast<size_t>(n);
  }
  return EFI_SUCCESS;
}

// The medium says it is read-only, so the checks refuse a write; the file is
// never written even when a caller clears ReadOnly.
EFI_STATUS EFIAPI GptDiskModel::WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                            VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS checked =
      CheckBlockTransfer(reinterpret_cast<Io *>(This)->owner->media_, MediaId, Lba, BufferSize, Buffer, true);
  return EFI_ERROR(checked) ? checked : EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GptDiskModel::FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) { return EFI_SUCCESS; }

}  // namespace platform::dxe
