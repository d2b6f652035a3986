// Progress records, the write phase's SMIs and its timing.
#pragma once
#include "uefi/Base.h"

// Points progress reporting at the static progress record (run set-up).
VOID AimProgressRecord();
VOID ReportProgress();
VOID FlashBegin();
VOID FlashEnd();
UINT32 UnitsOf4K(UINT32 ByteCount);
