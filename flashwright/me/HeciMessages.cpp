// Client messages with their flow control, and transactions.
#include "flashwright/me/HeciClient.h"
#include "kit/Entry.h"
#include "kit/Memory.h"

// Carries one request and one reply over a HECI connection, with the flow control that goes around
// them. TransactOnce connects, runs Transact and disconnects; Transact needs a connected client,
// sends the request, receives into a temporary buffer and copies the reply out if it fits.
// Fixed-address clients are sent no flow control and none is awaited from them. The caller's
// connection holds the addresses and the length limit that the steps share.
#define HECI_HOST_ADDRESS 1u
// Wait after a flow-control message when the reply proper does not follow.
#define HECI_REPLY_WAIT_US 40000000u

MEU_STATUS BoundedCopy(VOID *Destination, UINT32 Capacity, const VOID *Source, UINT32 Count) {
  if (Destination == nullptr || Source == nullptr) return MEU_INVALID_PARAMETER;
  if (Capacity < Count) return MEU_BUFFER_TOO_SMALL;
  CopyMem(Destination, Source, Count);
  return MEU_SUCCESS;
}

// Flow control is a bus message, so it goes from address 0 to address 0; the client and host it
// concerns are named in its body.
static EFI_STATUS SendFlowControl(const HECI_CONNECTION *Connection) {
  HECI_FLOW_CONTROL Message = {};
  Message.Command = HECI_BUS_FLOW_CONTROL;
  Message.MeAddress = Connection->MeAddress;
  Message.HostAddress = HECI_HOST_ADDRESS;
  return HeciSendTo(&Message, sizeof(Message), 0, 0);
}

static EFI_STATUS ReceiveFlowControl() {
  UINT32 Message[HECI_FLOW_CONTROL_LENGTH / 4] = {};
  UINT32 Length;
  return HeciReceive(Message, sizeof(Message), &Length);
}

MEU_STATUS SendClientMessage(HECI_CONNECTION *Connection, const VOID *Buffer, UINT32 Length) {
  if (Connection == nullptr || Buffer == nullptr || Length == 0) return MEU_INVALID_PARAMETER;
  if (Length > Connection->MaxMessageLength) return MEU_MESSAGE_TOO_LARGE;
  const BOOLEAN Fixed = Connection->FixedAddress != 0;
  // The host's flow control goes out before the request because it is what permits the client to
  // send its reply.
  if (!Fixed && EFI_ERROR(SendFlowControl(Connection))) return MEU_FLOW_CONTROL_FAILED;
  const UINT8 HostAddress = Fixed ? 0 : HECI_HOST_ADDRESS;
  if (EFI_ERROR(HeciSendTo(Buffer, Length, HostAddress, Connection->MeAddress))) return MEU_HECI_IO_ERROR;
  return MEU_SUCCESS;
}

static BOOLEAN IsFlowControl(const VOID *Buffer, UINT32 Length) {
  return Length == HECI_FLOW_CONTROL_LENGTH && static_cast<const UINT8 *>(Buffer)[0] == HECI_BUS_FLOW_CONTROL;
}

// Length is the buffer's capacity on entry and the bytes received on success. With flow control in
// use, the reply and the ME's flow control may come in either order; both are read here, so
// neither is left over to be taken for a later reply.
MEU_STATUS ReceiveClientMessage(HECI_CONNECTION *Connection, VOID *Buffer, UINT32 *Length) {
  if (Connection == nullptr || Buffer == nullptr || Length == nullptr || *Length == 0) return MEU_INVALID_PARAMETER;
  if (*Length > Connection->MaxMessageLength) *Length = Connection->MaxMessageLength;
  const UINT32 Capacity = *Length;
  UINT32 Got;
  if (EFI_ERROR(HeciReceive(Buffer, Capacity, &Got))) return MEU_HECI_IO_ERROR;
  if (IsFlowControl(Buffer, Got)) {
    // The ME's flow control came first; the reply proper follows.
    ZeroMem(Buffer, Capacity);
    EFI_STATUS Status = HeciReceive(Buffer, Capacity, &Got);
    // Only a timeout gets a second try, after 40 seconds (40000000 us); other errors fail at once.
    if (Status == EFI_TIMEOUT) {
      gBS->Stall(HECI_REPLY_WAIT_US);
      ZeroMem(Buffer, Capacity);
      Status = HeciReceive(Buffer, Capacity, &Got);
    }
    if (EFI_ERROR(Status)) return MEU_HECI_IO_ERROR;
    *Length = Got;
    return MEU_SUCCESS;
  }
  *Length = Got;
  if (Connection->FixedAddress == 0 && EFI_ERROR(ReceiveFlowControl())) return MEU_FLOW_CONTROL_FAILED;
  return MEU_SUCCESS;
}

MEU_STATUS AllocateReceiveBuffer(HECI_CONNECTION *Connection, VOID **Buffer, UINT32 *Length) {
  if (Connection == nullptr || Buffer == nullptr || Length == nullptr) return MEU_INVALID_PARAMETER;
  if (Connection->Connected == 0 || Connection->MaxMessageLength == 0) return MEU_INVALID_PARAMETER;
  *Buffer = AllocateZeroPool(Connection->MaxMessageLength);
  if (*Buffer == nullptr) return MEU_OUT_OF_MEMORY;
  *Length = Connection->MaxMessageLength;
  return MEU_SUCCESS;
}

MEU_STATUS Transact(HECI_CONNECTION *Connection, const VOID *Request, UINT32 RequestLength, VOID *Reply,
                    UINT32 *ReplyLength) {
  if (Connection == nullptr || Request == nullptr || Reply == nullptr || ReplyLength == nullptr) {
    return MEU_INVALID_PARAMETER;
  }
  if (*ReplyLength == 0 || Connection->Connected == 0) return MEU_INVALID_PARAMETER;
  if (Connection->MaxMessageLength < RequestLength) return MEU_MESSAGE_TOO_LARGE;
  // The reply's buffer comes first: a request whose reply could not be read
  // would leave that reply queued for whichever exchange reads next.
  VOID *Buffer;
  UINT32 Length;
  MEU_STATUS Status = AllocateReceiveBuffer(Connection, &Buffer, &Length);
  if (Status != MEU_SUCCESS) return Status;
  Status = SendClientMessage(Connection, Request, RequestLength);
  if (Status == MEU_SUCCESS) Status = ReceiveClientMessage(Connection, Buffer, &Length);
  if (Status == MEU_SUCCESS) {
    if (Length > *ReplyLength) {
      Status = MEU_MESSAGE_TOO_LARGE;
    } else {
      ZeroMem(Reply, *ReplyLength);
      Status = BoundedCopy(Reply, *ReplyLength, Buffer, Length);
      if (Status == MEU_SUCCESS) *ReplyLength = Length;
    }
  }
  FreePool(Buffer);
  return Status;
}

MEU_STATUS TransactOnce(UINT32 Selector, const VOID *Request, UINT32 RequestLength, VOID *Reply, UINT32 *ReplyLength,
                        UINT32 MinimumReplyLength) {
  if (Request == nullptr || Reply == nullptr || ReplyLength == nullptr || *ReplyLength == 0) {
    return MEU_INVALID_PARAMETER;
  }
  HECI_CONNECTION Connection = {};
  MEU_STATUS Status = ConnectBySelector(Selector, &Connection);
  if (Status == MEU_SUCCESS) Status = Transact(&Connection, Request, RequestLength, Reply, ReplyLength);
  // A short reply has already been copied out by now, so the status decides whether Reply is
  // usable.
  if (Status == MEU_SUCCESS && *ReplyLength < MinimumReplyLength) Status = MEU_REPLY_LENGTH;
  // Also reached after a failed connect, with a connection that started zeroed; the result is
  // ignored so that Status survives.
  DisconnectClient(&Connection);
  return Status;
}
