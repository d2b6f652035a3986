// Progress records, the write phase's SMIs and its timing.
#pragma once
#include "uefi/Base.h"

#define SMI_CMD_FLASH_BEGIN 0x20u
#define SMI_CMD_FLASH_END 0x24u
#define CMOS_INDEX_FLASH_SECONDS 0x60u

// Phase values of the progress record.
#define PROGRESS_PHASE_IDLE 0x00u
#define PROGRESS_PHASE_WRITING 0x20u
#define PROGRESS_PHASE_DONE 0x24u

#pragma pack(push, 1)
// What the progress callback receives a copy of.
struct PROGRESS_RECORD {
  UINT64 SharedBufferAddress;  // the run's SharedBuffer, stored by FlashBegin
  UINT8 Reserved[12];
  UINT8 Phase;
};
#pragma pack(pop)
static_assert(sizeof(PROGRESS_RECORD) == 21, "progress record is 21 bytes");
static_assert(__builtin_offsetof(PROGRESS_RECORD, SharedBufferAddress) == 0, "progress record layout");
static_assert(__builtin_offsetof(PROGRESS_RECORD, Reserved) == 8, "progress record layout");
static_assert(__builtin_offsetof(PROGRESS_RECORD, Phase) == 20, "progress record layout");

#define MARK_TIME_START 0u
#define MARK_TIME_END 1u

// Points progress reporting at the static progress record (run set-up).
VOID AimProgressRecord();
// Hands a temporary copy of the record to the run's callback, if it has one.
VOID ReportProgress();
// Open and close the write phase of an update pass; a validation pass sends
// no SMI, reports nothing and records no time.
VOID FlashBegin();
VOID FlashEnd();
// Stores a time-stamp reading; once both are set and the end is later, the
// phase's whole seconds (at most 255) go to CMOS.
VOID MarkTime(UINT8 Which);
// 4096-byte units, rounding up.
UINT32 UnitsOf4K(UINT32 ByteCount);
