// The service consumes its buffer before the trigger's port write returns,
// so the next block may overwrite it; nothing is read back.
#include "flashwright/flash/WriteBlock.h"

#include "board/FlashService.h"
#include "kit/Entry.h"
#include "kit/Hw.h"

EFI_STATUS WriteBlock(const PACKAGE_BLOCK_HEADER *Block) {
  // Located on every call: the service may come and go between blocks.
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gFlashServiceProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  const FLASH_SERVICE_INFO *Info = static_cast<const FLASH_SERVICE_PROTOCOL *>(Interface)->Info;
  if (Block->ControlSize == PACKAGE_END_MARKER) return EFI_SUCCESS;

  // The body goes to the start of the buffer and the trailer near its end;
  // a body reaching the trailer slot would be overwritten by the trailer or
  // run past the buffer, so such a block is not handed over.
  const UINT64 BufferSize = FlashServiceBufferSize(Info);
  const UINT64 BodySize = PackageBlockBodyEnd(Block);
  if (BufferSize < FLASH_SERVICE_TRAILER_FROM_END || BodySize > BufferSize - FLASH_SERVICE_TRAILER_FROM_END) {
    return EFI_BAD_BUFFER_SIZE;
  }
  auto *Buffer = static_cast<UINT8 *>(PhysicalWindow(Info->BufferBase, BufferSize));
  if (Buffer == nullptr) return EFI_NOT_FOUND;

  const auto *Source = reinterpret_cast<const UINT8 *>(Block);
  gBS->CopyMem(Buffer, Source, BodySize);
  gBS->CopyMem(Buffer + (TrailerSlot(Info) - Info->BufferBase), Source + BodySize, PACKAGE_BLOCK_TRAILER_SIZE);
  IoWrite8(Info->TriggerPort, 0);
  return EFI_SUCCESS;
}
