// The ME part of an update run: the eleventh region pass.
#pragma once
#include "uefi/SystemTable.h"

#define ME_PROGRESS_BYTES 0x600000u
#define ME_POLL_INTERVAL_US 250u
#define ME_STATUS_KEEP_PROGRESS 531u
// The completion polling gives up after this much time spent in its
// stalls: 300 s, well beyond the minute or so an ME takes to apply an image.
#define ME_POLL_TIMEOUT_US 300000000ull

EFI_STATUS PrepareMeUpdate(const VOID *Image);
EFI_STATUS ApplyMeFile(const VOID *Payload, UINT32 PayloadSize, UINT32 Kind);
UINT32 MeUpdateNeeded(const VOID *Payload, UINT32 PayloadSize, BOOLEAN *Needed);
BOOLEAN MeForcedUpdate();
VOID WaitForMeUpdate();
VOID ArmPlatformReset();
VOID EFIAPI OnResetTrigger(EFI_EVENT Event, VOID *Context);

// Takes what is left of the ME's share off PendingUnits. The completion
// polling passes only the part its last percentage left in the counter, so a
// late failure never takes the counter below what the region passes left.
VOID DropMeUnits(UINT32 Units);
