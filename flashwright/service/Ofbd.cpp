// The OFBD request buffers and their sender.
#include "flashwright/service/Ofbd.h"

#include "flashwright/service/Smi.h"
#include "kit/Memory.h"

// Keeps one request buffer and one chunk buffer for the driver's life and sends requests by
// software SMI. ObtainOfbdBuffers must succeed first, since SendOfbdRequest writes through the
// request buffer without a check.
static constinit VOID *OfbdTransferBuffer = nullptr;
static constinit VOID *OfbdBuffer = nullptr;

static VOID WriteOfbdHeader(OFBD_HEADER *Header) {
  ZeroMem(Header, sizeof(*Header));
  Header->Signature = OFBD_SIGNATURE;
  Header->RecordOffset = OFBD_RECORD_OFFSET;
  Header->Fixed1 = OFBD_FIXED1;
  Header->Fixed2 = OFBD_FIXED2;
  Header->Fixed3 = OFBD_FIXED3;
}

BOOLEAN ObtainOfbdBuffers() {
  if (OfbdTransferBuffer != nullptr && OfbdBuffer != nullptr) return TRUE;
  VOID *Transfer = AllocateRuntimePool(OFBD_TRANSFER_SIZE);
  if (Transfer == nullptr) return FALSE;
  VOID *Request = AllocateRuntimePool(OFBD_BUFFER_SIZE);
  if (Request == nullptr) {
    FreePool(Transfer);
    return FALSE;
  }
  WriteOfbdHeader(static_cast<OFBD_HEADER *>(Request));
  // Both pointers are set only after both allocations succeeded, so the early return above never
  // sees half a pair.
  OfbdTransferBuffer = Transfer;
  OfbdBuffer = Request;
  return TRUE;
}

VOID *OfbdRecord() {
  if (OfbdBuffer == nullptr) return nullptr;
  return static_cast<UINT8 *>(OfbdBuffer) + OFBD_RECORD_OFFSET;
}

VOID *OfbdTransfer() { return OfbdTransferBuffer; }

VOID SendOfbdRequest(UINT8 OperationCode) {
  static_cast<OFBD_HEADER *>(OfbdBuffer)->OperationCode = OperationCode;
  SMI_REGISTERS Registers;
  // The handler gets the buffer's physical address, split over EBX and ECX.
  SmiRegistersForBuffer(&Registers, OfbdBuffer);
  TriggerSoftwareSmi(SW_SMI_PORT, SMI_CMD_OFBD, 1, &Registers);
}
