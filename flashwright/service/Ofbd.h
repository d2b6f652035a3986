// OFBD requests: the buffer through which the driver asks the SMM flash
// services to take image chunks and to verify them. Both buffers are
// obtained once and kept for the life of the driver.
#pragma once
#include "board/Ofbd.h"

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
