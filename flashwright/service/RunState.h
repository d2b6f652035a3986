// State of the update run in progress, shared by the run's steps. It is
// rewritten by every set-up and means nothing between calls.
#pragma once
#include "flashwright/service/FlashUpdateProtocol.h"

struct RUN_STATE {
  UINT32 Flags;                       // UPDATE_FLAG_* of this run
  UPDATE_PROGRESS_CALLBACK Callback;  // NULL: no progress records
  UINT64 BiosRegionBase;              // physical address of the BIOS region
  UINT64 TagWindowBase;               // start of the BIOS-tag search window
  VOID *SharedBuffer;                 // 0x20000 bytes, address published in the progress record
  VOID *PhaseArgBuffer;               // 17 bytes, address sent with the write-phase SMIs
  UINT16 SmiPort;                     // software-SMI port
};

extern RUN_STATE gRun;

// Driver state reached by the caller through BOARD_IDENTITY.
extern UINT32 CallerRevision;
extern INT32 PendingUnits;
extern CHAR8 StatusText[STATUS_TEXT_SIZE];

// PendingUnits moves in 32-bit wrap-around arithmetic, not clamped: the
// caller may leave any value in the counter, and a sum past INT32_MAX or
// INT32_MIN wraps as the counter's 32-bit word does, where signed INT32
// arithmetic would be undefined. Units are at most UnitsOf4K(0xFFFFFFFF).
inline VOID AddPendingUnits(UINT32 Units) {
  PendingUnits = static_cast<INT32>(static_cast<UINT32>(PendingUnits) + Units);
}
inline VOID SubtractPendingUnits(UINT32 Units) {
  PendingUnits = static_cast<INT32>(static_cast<UINT32>(PendingUnits) - Units);
}

// Copies Message with its NUL to the start of StatusText; never appends.
VOID ReportStatusText(const CHAR8 *Message);

// A validation pass only uploads, checks and counts.
inline BOOLEAN IsValidationPass(UINT32 Flags) { return static_cast<INT32>(Flags) < 0; }

// A caller of the current interface: bits 8 to 15 are 0x01, but the low half
// is not 0x0101. Such a caller has its image verified and written even when
// it leaves the verification to the update pass.
inline BOOLEAN IsCurrentCallerRevision(UINT32 Revision) {
  return ((Revision >> 8) & 0xFFu) == 0x01u && (Revision & 0xFFFFu) != 0x0101u;
}
