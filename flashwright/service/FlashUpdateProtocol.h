// FLASH_UPDATE_PROTOCOL: what an update application sees of Flashwright. The
// application includes this header too, so it depends on uefi/Base.h only.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gFlashUpdateProtocolGuid = {
    0x87D4C966, 0x0B3D, 0x486B, {0x8D, 0x53, 0xE5, 0xD1, 0xC9, 0xD8, 0x2E, 0x40}};

#define FLASH_UPDATE_PROTOCOL_REVISION 1u
#define BOARD_IDENTITY_REVISION 2u
// Includes the terminator, so a message holds at most 147 characters.
#define STATUS_TEXT_SIZE 148u

// Result codes. Not EFI_STATUS values: 32 bits, bit 31 set for a failure.
#define UPDATE_OK 0x00000000u
#define UPDATE_ERR_TAG_PROJECT 0x80000002u
#define UPDATE_ERR_TAG_PROJECT2 0x80000003u
#define UPDATE_ERR_TAG_VENDOR 0x80000004u
#define UPDATE_ERR_IMAGE_OUTDATED 0x80000005u
#define UPDATE_ERR_TAG_MISSING 0x80000010u
// Returned when the set-up of a run cannot obtain its buffers.
#define UPDATE_ERR_OUT_OF_RESOURCES 0x80000020u
#define UPDATE_ERR_CALLER_REVISION 0x80000022u
#define UPDATE_ERR_SECURE_LOAD 0x80001001u
#define UPDATE_ERR_SECURITY_VERIFY 0x80001002u

// Flags word of Update and Validate; every other bit is ignored.
#define UPDATE_FLAG_COUNT_ONLY 0x80000000u
// Lets a run go on past secure load to the BIOS tag check and the write phase whatever
// CallerRevision says.
#define UPDATE_FLAG_VERIFY_IN_VALIDATE 0x00000010u

// Receives a temporary copy of the progress record, valid only during the call.
typedef VOID(EFIAPI *UPDATE_PROGRESS_CALLBACK)(CONST VOID *Record);

typedef UINT32(EFIAPI *FLASH_UPDATE_ENTRY)(CONST VOID *Image, UPDATE_PROGRESS_CALLBACK Callback, UINT32 Flags);

#pragma pack(push, 1)
// Packed, so every field after the one-byte revision sits at an odd offset. Access fields through
// the struct, since a plain pointer to one would be misaligned.
struct BOARD_IDENTITY {
  UINT8 RecordRevision;
  CHAR8 *ProjectName;
  CHAR8 *ProjectName2;
  CHAR8 *VendorName;
  CHAR8 *IdString1;
  CHAR8 *IdString2;
  UINT32 Reserved1;
  UINT32 Reserved2;
  CHAR8 *BuildDate;
  UINT32 BiosRegionSize;
  // Points at a word that starts as 0xFFFFFFFF. A value such as 0x0102 counts as a current caller;
  // 0x0101 and the initial value do not.
  UINT32 *CallerRevision;
  INT32 *PendingUnits;
  CHAR8 *ProjectName3;
  CHAR8 *StatusText;
};
#pragma pack(pop)
static_assert(__builtin_offsetof(BOARD_IDENTITY, RecordRevision) == 0, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, ProjectName) == 1, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, ProjectName2) == 9, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, VendorName) == 17, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, IdString1) == 25, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, IdString2) == 33, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, Reserved1) == 41, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, Reserved2) == 45, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, BuildDate) == 49, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, BiosRegionSize) == 57, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, CallerRevision) == 61, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, PendingUnits) == 69, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, ProjectName3) == 77, "identity layout");
static_assert(__builtin_offsetof(BOARD_IDENTITY, StatusText) == 85, "identity layout");
// One byte, ten 8-byte pointers and three 32-bit words: 1 + 80 + 12 = 93.
static_assert(sizeof(BOARD_IDENTITY) == 93, "identity record is 93 bytes");

struct FLASH_UPDATE_PROTOCOL {
  UINT64 Revision;
  BOARD_IDENTITY *Identity;
  FLASH_UPDATE_ENTRY Update;
  FLASH_UPDATE_ENTRY Validate;
};
static_assert(__builtin_offsetof(FLASH_UPDATE_PROTOCOL, Revision) == 0, "protocol layout");
static_assert(__builtin_offsetof(FLASH_UPDATE_PROTOCOL, Identity) == 8, "protocol layout");
static_assert(__builtin_offsetof(FLASH_UPDATE_PROTOCOL, Update) == 16, "protocol layout");
static_assert(__builtin_offsetof(FLASH_UPDATE_PROTOCOL, Validate) == 24, "protocol layout");
// Four 8-byte members without padding, which holds only for 64-bit pointers.
static_assert(sizeof(FLASH_UPDATE_PROTOCOL) == 32, "protocol is 32 bytes");
