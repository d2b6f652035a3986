// Conversations with the ME's firmware-update client, kernel interface and
// sensor-hub client, and the two update procedures built on them.
#pragma once
#include "board/MeImage.h"
#include "flashwright/me/MeStatus.h"

// Bytes sent so far and in all.
typedef VOID (*ME_PROGRESS_FUNCTION)(UINT32 Sent, UINT32 Total);

struct ME_PIECE {
  UINT32 Offset;
  UINT32 Length;
};

#define ME_MAX_PIECES 23u
#define ME_END_SETTLE_US 100000u
#define ME_IDENTIFIER_SIZE 16u

MEU_STATUS GetPartitionInfo(VOID *Reply);
MEU_STATUS StartUpdate(UINT32 DataLength, BOOLEAN SinglePartition, UINT32 PartitionName, const UINT8 *Identifier);
MEU_STATUS SendImageData(const VOID *Data, UINT32 Length, ME_PROGRESS_FUNCTION Progress);
MEU_STATUS SendMeImage(const ME_PIECE *Pieces, UINT32 Count, const VOID *Image, UINT32 Size, BOOLEAN SinglePartition,
                       UINT32 PartitionName, const UINT8 *Identifier, ME_PROGRESS_FUNCTION Progress);
// The whole of Image as one full-update transfer (a bare "FTPR" partition).
MEU_STATUS SendWholeImage(const VOID *Image, UINT32 Size, const UINT8 *Identifier, ME_PROGRESS_FUNCTION Progress);
MEU_STATUS UpdateMeFull(const VOID *Image, UINT32 Size, const UINT8 *Identifier, ME_PROGRESS_FUNCTION Progress);
MEU_STATUS UpdateMePartition(const VOID *Image, UINT32 Size, UINT32 PartitionName, UINT32 VariantKey,
                             ME_PROGRESS_FUNCTION Progress);
// FinalRead: TRUE when this poll read the ME's final reply (of the right
// length and type, whatever its status) and closed the connection; FALSE when
// it read only the status registers.
MEU_STATUS PollUpdateStatus(UINT32 *Percentage, UINT32 *Status, UINT32 *ResetRequired, BOOLEAN *FinalRead);
MEU_STATUS GetRunningVersion(UINT32 PartitionName, ME_VERSION *Version);
MEU_STATUS ReadCapabilityRule(UINT32 Rule, UINT32 *Data);
MEU_STATUS IsUpdateAllowed(UINT16 *Value);
MEU_STATUS SendIshData(const VOID *Data, UINT32 Length);
