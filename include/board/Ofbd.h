// The SMM flash services' requests: the software SMIs the update driver
// raises and the OFBD request buffer those SMIs point at. The driver writes
// the buffer; the SMM side reads it and answers in the operation record.
//
//   OfbdBuffer (OFBD_BUFFER_SIZE bytes)
//     0   OFBD_HEADER          28 bytes, written once when the buffer is obtained
//     28  operation record     OFBD_UPLOAD_RECORD or OFBD_VERIFY_RECORD
#pragma once
#include "uefi/Base.h"

// Software SMIs: a byte write of the command to SW_SMI_PORT, with EBX:ECX
// holding the physical address of the request's buffer.
#define SW_SMI_PORT 0xB2u
#define SMI_CMD_FLASH_BEGIN 0x20u  // the write phase opens
#define SMI_CMD_FLASH_END 0x24u    // the write phase closes
#define SMI_CMD_OFBD 0x26u         // an OFBD request

#define OFBD_SIGNATURE 0x4442464Fu  // "OFBD"
#define OFBD_RECORD_OFFSET 28u
#define OFBD_BUFFER_SIZE 540u
#define OFBD_TRANSFER_SIZE 0x10000u  // one upload chunk at most
#define OFBD_FIXED1 0x00400000u
#define OFBD_FIXED2 18u
#define OFBD_FIXED3 0x00020172u

#define OFBD_OP_UPLOAD 2u
#define OFBD_OP_VERIFY 8u

// Upload status: set by the driver, cleared by the SMM side when it took the chunk.
#define OFBD_UPLOAD_PENDING 1u
#define OFBD_UPLOAD_TAKEN 0u
// Verification status: 0 when sent; anything else afterwards means rejected.
#define OFBD_VERIFY_PASSED 0u

#define VERIFY_MODE_IN_VALIDATE 4u
#define VERIFY_MODE_IN_UPDATE 2u
#define VERIFY_KIND 7u

#pragma pack(push, 1)
struct OFBD_HEADER {
  UINT32 Signature;  // OFBD_SIGNATURE
  UINT16 Reserved0;
  UINT16 RecordOffset;  // OFBD_RECORD_OFFSET, from the start of the buffer
  UINT32 Fixed1;        // OFBD_FIXED1
  UINT16 Reserved1;
  UINT16 Fixed2;  // OFBD_FIXED2
  UINT16 Reserved2;
  UINT32 Fixed3;        // OFBD_FIXED3
  UINT8 OperationCode;  // OFBD_OP_*
  UINT8 Reserved3[5];
};
struct OFBD_UPLOAD_RECORD {
  UINT64 BufferAddress;  // physical address of the chunk buffer
  UINT32 Offset;         // of this chunk from the start of the image
  UINT32 Length;         // at most OFBD_TRANSFER_SIZE
  UINT8 Status;          // OFBD_UPLOAD_PENDING before the request
};
struct OFBD_VERIFY_RECORD {
  UINT8 Mode;   // VERIFY_MODE_*
  UINT32 Kind;  // VERIFY_KIND
  UINT8 Reserved1[16];
  UINT32 AreaSize;  // the signed area's size
  UINT32 Reserved2;
  UINT8 Status;  // OFBD_VERIFY_PASSED before the request
  UINT32 Reserved3;
};
#pragma pack(pop)
static_assert(__builtin_offsetof(OFBD_HEADER, Signature) == 0, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, Reserved0) == 4, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, RecordOffset) == 6, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, Fixed1) == 8, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, Reserved1) == 12, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, Fixed2) == 14, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, Reserved2) == 16, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, Fixed3) == 18, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, OperationCode) == 22, "OFBD header layout");
static_assert(__builtin_offsetof(OFBD_HEADER, Reserved3) == 23, "OFBD header layout");
static_assert(sizeof(OFBD_HEADER) == OFBD_RECORD_OFFSET, "OFBD header is 28 bytes");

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

static_assert(OFBD_RECORD_OFFSET + sizeof(OFBD_VERIFY_RECORD) <= OFBD_BUFFER_SIZE, "records fit the buffer");
