// Secure load: the image must be a signed update container; its signed area
// goes to the SMM side in 64 KiB chunks and is verified there.
#pragma once
#include "uefi/Base.h"

#define SIGNED_AREA_SMALL 0x00D10000u
#define SIGNED_AREA_LARGE 0x01320000u
// The capsule header sits this far before the end of the signed area.
#define SIGNED_HEADER_DISTANCE 0x900u
#define SIGNED_HEADER_SIZE 0x800u
#define VERIFY_MODE_IN_VALIDATE 4u
#define VERIFY_MODE_IN_UPDATE 2u
#define VERIFY_KIND 7u

inline constexpr EFI_GUID gSignedCapsuleGuid = {0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};

#pragma pack(push, 1)
struct OFBD_UPLOAD_RECORD {
  UINT64 BufferAddress;  // physical address of the chunk buffer
  UINT32 Offset;         // of this chunk from the start of the image
  UINT32 Length;         // at most 0x10000
  UINT8 Status;          // 1 before the request; the handler clears it on success
};
struct OFBD_VERIFY_RECORD {
  UINT8 Mode;  // VERIFY_MODE_*
  UINT32 Kind;
  UINT8 Reserved1[16];
  UINT32 AreaSize;
  UINT32 Reserved2;
  UINT8 Status;  // 0 before the request; anything else afterwards means rejected
  UINT32 Reserved3;
};
#pragma pack(pop)
static_assert(__builtin_offsetof(OFBD_UPLOAD_RECORD, BufferAddress) == 0, "upload record layout");
static_assert(__builtin_offsetof(OFBD_UPLOAD_RECORD, Offset) == 8, "upload record layout");
static_assert(__builtin_offsetof(OFBD_UPLOAD_RECORD, Length) == 12, "upload record layout");
static_assert(__builtin_offsetof(OFBD_UPLOAD_RECORD, Status) == 16, "upload record layout");
static_assert(sizeof(OFBD_UPLOAD_RECORD) == 17, "upload record is 17 bytes");
static_assert(__builtin_offsetof(OFBD_VERIFY_RECORD, Mode) == 0, "verify record layout");
static_assert(__builtin_offsetof(OFBD_VERIFY_RECORD, Kind) == 1, "verify record layout");
static_assert(__builtin_offsetof(OFBD_VERIFY_RECORD, Reserved1) == 5, "verify record layout");
static_assert(__builtin_offsetof(OFBD_VERIFY_RECORD, AreaSize) == 21, "verify record layout");
static_assert(__builtin_offsetof(OFBD_VERIFY_RECORD, Reserved2) == 25, "verify record layout");
static_assert(__builtin_offsetof(OFBD_VERIFY_RECORD, Status) == 29, "verify record layout");
static_assert(__builtin_offsetof(OFBD_VERIFY_RECORD, Reserved3) == 30, "verify record layout");
static_assert(sizeof(OFBD_VERIFY_RECORD) == 34, "verify record is 34 bytes");

// 0, UPDATE_ERR_SECURE_LOAD or UPDATE_ERR_SECURITY_VERIFY. Uses the run's
// flags and CallerRevision; a NULL Image is refused like one without magic.
UINT32 SecureLoad(const VOID *Image);
// Size of the signed area (SIGNED_AREA_SMALL or _LARGE), or 0.
UINT32 LocateSignedArea(const VOID *Image);
// Sends the first AreaSize bytes of Image; FALSE when a chunk was refused.
BOOLEAN UploadImage(const VOID *Image, UINT32 AreaSize);
// Asks the SMM side to verify the uploaded area; TRUE when verified.
BOOLEAN VerifyImage(UINT32 Flags, UINT32 AreaSize);
