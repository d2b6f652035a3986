// The protected flash service: a platform service that writes one signed
// package block at a time from its own transfer buffer. The update driver
// finds it by gFlashServiceProtocolGuid, copies a block's header and body to
// the start of the buffer and its trailer to TrailerSlot, then writes the
// byte 0 to TriggerPort.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gFlashServiceProtocolGuid = {
    0x07B7913F, 0x041E, 0x4EEC, {0x93, 0xEF, 0xBD, 0xDA, 0x0D, 0xD2, 0xD1, 0xEC}};

// Distance of the trailer slot from the end of the service's buffer.
#define FLASH_SERVICE_TRAILER_FROM_END 0x28000u

#pragma pack(push, 1)
// Owned by the service; the driver only reads it.
struct FLASH_SERVICE_INFO {
  UINT64 BufferBase;    // physical address of the transfer buffer
  UINT8 BufferSizeMiB;  // its size in MiB
  UINT16 TriggerPort;   // writing the byte 0 here starts the service
};
#pragma pack(pop)
static_assert(sizeof(FLASH_SERVICE_INFO) == 11, "flash service info is 11 bytes");
static_assert(__builtin_offsetof(FLASH_SERVICE_INFO, BufferBase) == 0, "flash service info layout");
static_assert(__builtin_offsetof(FLASH_SERVICE_INFO, BufferSizeMiB) == 8, "flash service info layout");
static_assert(__builtin_offsetof(FLASH_SERVICE_INFO, TriggerPort) == 9, "flash service info layout");

struct FLASH_SERVICE_PROTOCOL {
  FLASH_SERVICE_INFO *Info;
};
static_assert(__builtin_offsetof(FLASH_SERVICE_PROTOCOL, Info) == 0, "flash service protocol layout");

inline UINT64 FlashServiceBufferSize(const FLASH_SERVICE_INFO *Info) {
  return static_cast<UINT64>(Info->BufferSizeMiB) * 0x100000u;
}

// Where a block's trailer goes in the service's buffer.
inline UINT64 TrailerSlot(const FLASH_SERVICE_INFO *Info) {
  return Info->BufferBase + FlashServiceBufferSize(Info) - FLASH_SERVICE_TRAILER_FROM_END;
}
