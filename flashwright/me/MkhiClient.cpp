// The ME kernel interface: running partition versions and capability rules.
#include "board/Heci.h"
#include "flashwright/me/HeciClient.h"
#include "flashwright/me/MeProcedures.h"
#include "kit/Memory.h"

MEU_STATUS GetRunningVersion(UINT32 PartitionName, ME_VERSION *Version) {
  if (Version == nullptr) return MEU_INVALID_PARAMETER;
  HECI_CONNECTION Connection = {};
  MEU_STATUS Status = ConnectBySelector(CLIENT_SEL_MKHI, &Connection);
  if (Status != MEU_SUCCESS) {
    DisconnectClient(&Connection);
    return Status;
  }
  VOID *Buffer;
  UINT32 Length;
  Status = AllocateReceiveBuffer(&Connection, &Buffer, &Length);
  if (Status != MEU_SUCCESS) {
    DisconnectClient(&Connection);
    return Status;
  }
  MKHI_REQUEST Request = {{MKHI_GROUP_GEN, MKHI_CMD_PARTITION_VERSION, 0, 0}, PartitionName};
  Status = Transact(&Connection, &Request, sizeof(Request), Buffer, &Length);
  if (Status == MEU_SUCCESS && Length < sizeof(MKHI_HEADER)) Status = MEU_REPLY_LENGTH;
  if (Status == MEU_SUCCESS)
    Status = MapFirmwareStatus(static_cast<const MKHI_HEADER *>(Buffer)->Result, CLIENT_SEL_MKHI);
  // The entry must be in what arrived, not only in the buffer.
  if (Status == MEU_SUCCESS && Length < sizeof(MKHI_VERSION_RSP)) Status = MEU_REPLY_LENGTH;
  if (Status == MEU_SUCCESS) {
    MKHI_VERSION_RSP Reply;
    CopyMem(&Reply, Buffer, sizeof(Reply));
    if (Reply.EntryCount != 1) {
      Status = MEU_INVALID_PARAMETER;
    } else {
      Version->Major = Reply.Entry.Major;
      Version->Minor = Reply.Entry.Minor;
      Version->Hotfix = Reply.Entry.Hotfix;
      Version->Build = Reply.Entry.Build;
    }
  }
  FreePool(Buffer);
  DisconnectClient(&Connection);
  return Status;
}

MEU_STATUS ReadCapabilityRule(UINT32 Rule, UINT32 *Data) {
  if (Data == nullptr) return MEU_INVALID_PARAMETER;
  MKHI_REQUEST Request = {{MKHI_GROUP_FWCAPS, MKHI_CMD_GET_RULE, 0, 0}, Rule};
  MKHI_RULE_RSP Reply = {};
  UINT32 Length = sizeof(Reply);
  MEU_STATUS Status = TransactOnce(CLIENT_SEL_MKHI, &Request, sizeof(Request), &Reply, &Length, 4);
  if (Status != MEU_SUCCESS) return Status;
  Status = MapFirmwareStatus(Reply.Header.Result, CLIENT_SEL_MKHI);
  if (Status != MEU_SUCCESS) return Status;
  // Checked after Result, so a refusal is reported as such and not as a length error.
  if (Length < sizeof(Reply) || Reply.DataLength != 4) return MEU_REPLY_LENGTH;
  *Data = Reply.Data;
  return MEU_SUCCESS;
}

MEU_STATUS IsUpdateAllowed(UINT16 *Value) {
  if (Value == nullptr) return MEU_INVALID_PARAMETER;
  UINT32 Data;
  MEU_STATUS Status = ReadCapabilityRule(MKHI_RULE_UPDATE_ALLOWED, &Data);
  // Keeps the low 16 bits of the rule: 0x00010003 gives 0x0003.
  if (Status == MEU_SUCCESS) *Value = static_cast<UINT16>(Data);
  return Status;
}
