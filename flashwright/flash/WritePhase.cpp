// Placeholder until the write phase is built. A run cannot reach these while
// the BIOS-tag check refuses every board, so they do nothing.
#include "flashwright/flash/WritePhase.h"

VOID AimProgressRecord() {}
VOID ReportProgress() {}
VOID FlashBegin() {}
VOID FlashEnd() {}
UINT32 UnitsOf4K(UINT32 ByteCount) { return ByteCount / 4096u + ((ByteCount % 4096u) != 0 ? 1u : 0u); }
