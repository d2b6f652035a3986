// The sensor-hub client: one "bios2ish" transfer.
#include "board/Heci.h"
#include "flashwright/me/HeciClient.h"
#include "flashwright/me/MeProcedures.h"
#include "kit/Memory.h"

// The 16-bit length fields hold at most this much data.
#define ISH_MAX_DATA (0xFFFFu - 18u)

MEU_STATUS SendIshData(const VOID *Data, UINT32 Length) {
  if (Data == nullptr || Length == 0) return MEU_INVALID_PARAMETER;
  if (Length > ISH_MAX_DATA) return MEU_MESSAGE_TOO_LARGE;
  const UINT32 Total = Length + sizeof(ISH_TRANSFER_HEADER);
  UINT8 *Message = static_cast<UINT8 *>(AllocateZeroPool(Total));
  if (Message == nullptr) return MEU_OUT_OF_MEMORY;
  auto *Header = reinterpret_cast<ISH_TRANSFER_HEADER *>(Message);
  Header->Command = ISH_COMMAND_TRANSFER;
  // Counts 18 bytes more than DataLength: 100 bytes of data give 118 here and 100 there. The limit
  // checked above keeps the cast from wrapping, since 65517 + 18 is exactly 65535.
  Header->FollowLength = static_cast<UINT16>(Length + 18);
  CopyMem(Header->Tag, ISH_TRANSFER_TAG, sizeof(ISH_TRANSFER_TAG) - 1);
  Header->Version = ISH_TRANSFER_VERSION;
  Header->DataLength = static_cast<UINT16>(Length);
  CopyMem(Message + sizeof(ISH_TRANSFER_HEADER), Data, Length);
  ISH_TRANSFER_RSP Reply = {};
  UINT32 ReplyLength = sizeof(Reply);
  // The minimum is the whole reply structure, so a success means that each field tested below was
  // received.
  MEU_STATUS Status = TransactOnce(CLIENT_SEL_ISH, Message, Total, &Reply, &ReplyLength, sizeof(Reply));
  // Freed before the status is looked at, so the early returns that follow cannot leak it.
  FreePool(Message);
  if (Status != MEU_SUCCESS) return Status;
  if (Reply.Command != ISH_COMMAND_TRANSFER) return MEU_REPLY_TYPE;
  if (Reply.Length != 4) return MEU_REPLY_LENGTH;
  if (Reply.Status != 0) return MEU_ISH_TRANSFER_REFUSED;
  return MEU_SUCCESS;
}
