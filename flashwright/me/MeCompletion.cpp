// Following the ME to the end of its update, and the reset it may ask for.
#include "board/ResetTrigger.h"
#include "flashwright/flash/WritePhase.h"
#include "flashwright/me/HeciClient.h"
#include "flashwright/me/MeProcedures.h"
#include "flashwright/me/MeRun.h"
#include "flashwright/service/RunState.h"
#include "kit/Entry.h"
#include "kit/Memory.h"

static constinit VOID *mResetRegistration = nullptr;

VOID WaitForMeUpdate() {
  const UINT32 MeUnits = UnitsOf4K(ME_PROGRESS_BYTES);
  UINT32 Percentage = 0;
  UINT32 FinalStatus = 0;
  UINT32 ResetRequired = 0;
  // The part of the ME's share still in PendingUnits.
  UINT32 ShareLeft = MeUnits;
  for (UINT64 Waited = 0;; Waited += ME_POLL_INTERVAL_US) {
    if (Waited >= ME_POLL_TIMEOUT_US) {
      // The ME never finished: give up, as after a failed poll.
      DisconnectClient(&gUpdateConnection);
      ResetRequired = 0;
      DropMeUnits(ShareLeft);
      break;
    }
    BOOLEAN FinalRead = FALSE;
    MEU_STATUS Result = PollUpdateStatus(&Percentage, &FinalStatus, &ResetRequired, &FinalRead);
    gBS->Stall(ME_POLL_INTERVAL_US);
    if (Result != MEU_SUCCESS) {
      if (FinalStatus != ME_STATUS_KEEP_PROGRESS) DropMeUnits(ShareLeft);
      break;
    }
    // A final reply read with success ends the update whatever the last
    // percentage was (a further poll would find its connection closed). A
    // poll that read only the registers goes on, open connection or not.
    if (FinalRead || Percentage > 100) Percentage = 100;
    const UINT32 Left = MeUnits - (MeUnits * Percentage) / 100;
    PendingUnits = static_cast<INT32>(Left);
    ShareLeft = Left;
    ReportProgress();
    if (Percentage >= 100) break;
  }
  if (ResetRequired != 0) ArmPlatformReset();
}

VOID ArmPlatformReset() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnResetTrigger, nullptr, &Event))) return;
  if (EFI_ERROR(gBS->RegisterProtocolNotify(&gResetTriggerProtocolGuid, Event, &mResetRegistration))) {
    gBS->CloseEvent(Event);
  }
}

VOID EFIAPI OnResetTrigger(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
  static const CHAR16 ResetString[] = u"PCH_RESET";
  static_assert(sizeof(ResetString) == PCH_RESET_STRING_BYTES, "reset string with its NUL");
  UINT8 Data[PCH_RESET_DATA_SIZE];
  CopyMem(Data, ResetString, PCH_RESET_STRING_BYTES);
  CopyMem(Data + PCH_RESET_STRING_BYTES, &gPchResetTypeGuid, sizeof(EFI_GUID));
  gRT->ResetSystem(EfiResetPlatformSpecific, EFI_SUCCESS, sizeof(Data), Data);
}
