// The firmware-update client: partition information, the start / data /
// end sequence and the final reply.
#include "board/Heci.h"
#include "flashwright/me/HeciClient.h"
#include "flashwright/me/MeProcedures.h"
#include "kit/Entry.h"
#include "kit/Memory.h"

// Room in a data request after its header (one byte of the client's limit
// stays unused).
#define FWU_DATA_OVERHEAD 12u

MEU_STATUS GetPartitionInfo(VOID *Reply) {
  if (Reply == nullptr) return MEU_INVALID_PARAMETER;
  FWU_PARTITION_INFO_REQ Request = {FWU_PARTITION_INFO_REQUEST, 0};
  UINT32 Length = sizeof(FWU_PARTITION_INFO_RSP);
  MEU_STATUS Status =
      TransactOnce(CLIENT_SEL_FWU, &Request, sizeof(Request), Reply, &Length, sizeof(FWU_PARTITION_INFO_RSP));
  if (Status != MEU_SUCCESS) return Status;
  const auto *Info = static_cast<const FWU_PARTITION_INFO_RSP *>(Reply);
  if (Info->Type != FWU_PARTITION_INFO_REPLY) return MEU_REPLY_TYPE;
  return MapFirmwareStatus(Info->Status, CLIENT_SEL_FWU);
}

// Needs gUpdateConnection open. DataLength announces the total that SendImageData will then
// deliver in pieces.
MEU_STATUS StartUpdate(UINT32 DataLength, BOOLEAN SinglePartition, UINT32 PartitionName, const UINT8 *Identifier) {
  if (DataLength == 0) return MEU_INVALID_PARAMETER;
  FWU_START_REQ Request = {};
  Request.Type = FWU_START_REQUEST;
  Request.DataLength = DataLength;
  Request.SinglePartition = SinglePartition ? 1 : 0;
  // The name goes out only with a single-partition update; otherwise the field is zero whatever
  // the caller passed.
  Request.PartitionName = SinglePartition ? PartitionName : 0;
  // Without an identifier the field keeps the zeros of the initialiser.
  if (Identifier != nullptr) {
    MEU_STATUS Status = BoundedCopy(Request.Identifier, sizeof(Request.Identifier), Identifier, ME_IDENTIFIER_SIZE);
    if (Status != MEU_SUCCESS) return Status;
  }
  FWU_START_RSP Reply = {};
  UINT32 Length = sizeof(Reply);
  MEU_STATUS Status = Transact(&gUpdateConnection, &Request, sizeof(Request), &Reply, &Length);
  if (Status != MEU_SUCCESS) return Status;
  // The length is checked before the fields, because a short reply would leave zeros behind and a
  // zero status maps to success.
  if (Length != sizeof(Reply)) return MEU_REPLY_LENGTH;
  if (Reply.Type != FWU_START_REPLY) return MEU_REPLY_TYPE;
  return MapFirmwareStatus(Reply.Status, CLIENT_SEL_FWU);
}

// Sends one piece at a time and waits for its reply before the next. One buffer serves all
// requests, with the header's type set once and its length set for each piece. A Length of 0 sends
// nothing and succeeds.
MEU_STATUS SendImageData(const VOID *Data, UINT32 Length, ME_PROGRESS_FUNCTION Progress) {
  VOID *Buffer;
  UINT32 BufferLength;
  MEU_STATUS Status = AllocateReceiveBuffer(&gUpdateConnection, &Buffer, &BufferLength);
  if (Status != MEU_SUCCESS) return Status;
  // At or below the overhead, the subtraction for Chunk would give zero, and the loop would not
  // advance, or it would wrap.
  if (BufferLength <= FWU_DATA_OVERHEAD) {
    FreePool(Buffer);
    return MEU_MESSAGE_TOO_LARGE;
  }
  // A 4096-byte buffer gives pieces of 4084 bytes, so 10000 bytes go out as 4084, 4084 and 1832.
  const UINT32 Chunk = BufferLength - FWU_DATA_OVERHEAD;
  auto *Header = static_cast<FWU_DATA_REQ_HEADER *>(Buffer);
  Header->Type = FWU_DATA_REQUEST;
  UINT32 Sent = 0;
  while (Status == MEU_SUCCESS && Sent < Length) {
    const UINT32 Piece = Length - Sent < Chunk ? Length - Sent : Chunk;
    CopyMem(static_cast<UINT8 *>(Buffer) + FWU_DATA_HEADER_LENGTH, static_cast<const UINT8 *>(Data) + Sent, Piece);
    Header->Length = Piece;
    FWU_DATA_RSP Reply = {};
    UINT32 ReplyLength = sizeof(Reply);
    Status = Transact(&gUpdateConnection, Buffer, Piece + FWU_DATA_HEADER_LENGTH, &Reply, &ReplyLength);
    if (Status != MEU_SUCCESS) break;
    if (ReplyLength != sizeof(Reply)) {
      Status = MEU_REPLY_LENGTH;
    } else if (Reply.Type != FWU_DATA_REPLY) {
      Status = MEU_REPLY_TYPE;
    } else {
      Status = MapFirmwareStatus(Reply.Status, CLIENT_SEL_FWU);
    }
    if (Status != MEU_SUCCESS) break;
    // Counted only after the firmware has accepted the piece, so Progress reports acknowledged
    // bytes.
    Sent += Piece;
    if (Progress != nullptr) Progress(Sent, Length);
  }
  FreePool(Buffer);
  return Status;
}

// Start, data and end on an open update connection; a failure closes it.
static MEU_STATUS TransferImage(const VOID *Data, UINT32 Length, BOOLEAN SinglePartition, UINT32 PartitionName,
                                const UINT8 *Identifier, ME_PROGRESS_FUNCTION Progress) {
  MEU_STATUS Status = ConnectBySelector(CLIENT_SEL_FWU, &gUpdateConnection);
  if (Status == MEU_SUCCESS) Status = StartUpdate(Length, SinglePartition, PartitionName, Identifier);
  if (Status == MEU_SUCCESS) Status = SendImageData(Data, Length, Progress);
  if (Status == MEU_SUCCESS) {
    // The end request is sent without waiting for its answer. The connection stays open on success
    // because PollUpdateStatus reads that answer from it later.
    const UINT32 End = FWU_END_REQUEST;
    Status = SendClientMessage(&gUpdateConnection, &End, sizeof(End));
  }
  if (Status != MEU_SUCCESS) {
    DisconnectClient(&gUpdateConnection);
    return Status;
  }
  gBS->Stall(ME_END_SETTLE_US);
  return MEU_SUCCESS;
}

MEU_STATUS SendMeImage(const ME_PIECE *Pieces, UINT32 Count, const VOID *Image, UINT32 Size, BOOLEAN SinglePartition,
                       UINT32 PartitionName, const UINT8 *Identifier, ME_PROGRESS_FUNCTION Progress) {
  if (Pieces == nullptr || Count == 0 || Image == nullptr || Size == 0) return MEU_INVALID_PARAMETER;
  UINT32 Total = 0;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const UINT32 Before = Total;
    Total += Pieces[Index].Length;
    if (Total < Before) return MEU_IMAGE_FORMAT;
  }
  if (Total == 0) return MEU_INVALID_PARAMETER;
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(Total));
  if (Buffer == nullptr) return MEU_OUT_OF_MEMORY;
  MEU_STATUS Status = MEU_SUCCESS;
  UINT32 Cursor = 0;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const UINT32 End = Pieces[Index].Offset + Pieces[Index].Length;
    if (End < Pieces[Index].Offset || End > Size) {
      Status = MEU_IMAGE_BOUNDS;
      break;
    }
    CopyMem(Buffer + Cursor, static_cast<const UINT8 *>(Image) + Pieces[Index].Offset, Pieces[Index].Length);
    Cursor += Pieces[Index].Length;
  }
  if (Status == MEU_SUCCESS)
    Status = TransferImage(Buffer, Total, SinglePartition, PartitionName, Identifier, Progress);
  FreePool(Buffer);
  return Status;
}

// Sends the image straight from the caller's memory as a full update. A Size of 0 is refused by
// StartUpdate, once the connection is open.
MEU_STATUS SendWholeImage(const VOID *Image, UINT32 Size, const UINT8 *Identifier, ME_PROGRESS_FUNCTION Progress) {
  return TransferImage(Image, Size, FALSE, 0, Identifier, Progress);
}

// The end reply on the update connection; the connection is closed after.
static MEU_STATUS ReadFinalReply(UINT32 *Status, UINT32 *ResetRequired, BOOLEAN *FinalRead) {
  VOID *Buffer;
  UINT32 Length;
  MEU_STATUS Result = AllocateReceiveBuffer(&gUpdateConnection, &Buffer, &Length);
  if (Result != MEU_SUCCESS) {
    DisconnectClient(&gUpdateConnection);
    return Result;
  }
  Result = ReceiveClientMessage(&gUpdateConnection, Buffer, &Length);
  if (Result == MEU_SUCCESS) {
    const auto *Reply = static_cast<const FWU_END_RSP *>(Buffer);
    if (Length != sizeof(FWU_END_RSP)) {
      Result = MEU_REPLY_LENGTH;
    } else if (Reply->Type != FWU_END_REPLY) {
      Result = MEU_REPLY_TYPE;
    } else {
      *Status = Reply->Status;
      *ResetRequired = Reply->ResetRequired;
      *FinalRead = TRUE;
    }
  }
  FreePool(Buffer);
  DisconnectClient(&gUpdateConnection);
  return Result;
}

MEU_STATUS PollUpdateStatus(UINT32 *Percentage, UINT32 *Status, UINT32 *ResetRequired, BOOLEAN *FinalRead) {
  if (Percentage == nullptr || Status == nullptr || ResetRequired == nullptr || FinalRead == nullptr) {
    DisconnectClient(&gUpdateConnection);
    return MEU_INVALID_PARAMETER;
  }
  *Status = 0;
  *ResetRequired = 0;
  *FinalRead = FALSE;
  UINT32 R1;
  UINT32 R2;
  MEU_STATUS Result = ReadFwStatus(1, &R1);
  if (Result == MEU_SUCCESS) Result = ReadFwStatus(2, &R2);
  if (Result != MEU_SUCCESS) {
    DisconnectClient(&gUpdateConnection);
    return Result;
  }
  const UINT32 Phase = R2 >> FWSTS2_PHASE_SHIFT;
  const UINT32 Progress = (R2 >> FWSTS2_PROGRESS_SHIFT) & FWSTS2_PROGRESS_MASK;
  if ((R1 & FWSTS1_UPDATE_IN_PROGRESS) != 0) {
    if (Phase != FWSTS2_PHASE_UPDATE) return MEU_SUCCESS;
    if (Progress < 100) {
      *Percentage = Progress;
      return MEU_SUCCESS;
    }
    if (Progress == 100) *Percentage = 100;
  } else if (Phase == FWSTS2_PHASE_UPDATE) {
    if (Progress < 100) {
      *Percentage = Progress;
      return MEU_SUCCESS;
    }
    if (Progress == 100) {
      if ((R2 & FWSTS2_PROGRESS_FINAL) == 0) {
        *Percentage = 0;
        return MEU_SUCCESS;
      }
      *Percentage = 100;
    }
  }
  Result = ReadFinalReply(Status, ResetRequired, FinalRead);
  if (Result != MEU_SUCCESS) return Result;
  return MapFirmwareStatus(*Status, CLIENT_SEL_FWU);
}
