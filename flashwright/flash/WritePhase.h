// Progress records, the write phase's SMIs and its timing.
#pragma once
#include "board/Ofbd.h"
#include "board/ProgressRecord.h"

#define CMOS_INDEX_FLASH_SECONDS 0x60u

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
