// OFBD requests: the buffer through which the driver asks the SMM flash
// services to take image chunks and to verify them. Both buffers are
// obtained once and kept for the life of the driver.
#pragma once
#include "uefi/Base.h"

#define OFBD_SIGNATURE 0x4442464Fu  // "OFBD"
#define OFBD_RECORD_OFFSET 28u
#define OFBD_BUFFER_SIZE 540u
#define OFBD_TRANSFER_SIZE 0x10000u

#define OFBD_OP_UPLOAD 2u
#define OFBD_OP_VERIFY 8u

#pragma pack(push, 1)
struct OFBD_HEADER {
  UINT32 Signature;
  UINT16 Reserved0;
  UINT16 RecordOffset;  // from the start of the buffer
  UINT32 Fixed1;        // 0x00400000
  UINT16 Reserved1;
  UINT16 Fixed2;        // 18
  UINT16 Reserved2;
  UINT32 Fixed3;        // 0x00020172
  UINT8 OperationCode;  // OFBD_OP_*
  UINT8 Reserved3[5];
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

// Obtains both buffers unless they exist already, writing the header once.
// On failure neither buffer is kept, so the next call tries again.
BOOLEAN ObtainOfbdBuffers();

// The operation record after the header, and the chunk buffer; NULL until
// ObtainOfbdBuffers has succeeded.
VOID *OfbdRecord();
VOID *OfbdTransfer();

// Sets the operation code and raises the OFBD SMI. The SMM side has answered
// in the record when this returns; there is no other outcome to check.
VOID SendOfbdRequest(UINT8 OperationCode);
