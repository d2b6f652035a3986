// Update and Validate: each call is one update run.
#include "flashwright/service/UpdateEntries.h"

#include "flashwright/service/Run.h"
#include "flashwright/service/RunState.h"

BOOLEAN CallerRevisionAccepted(UINT32 Revision) {
  if (((Revision >> 8) & 0xFFu) == 0x01u) return TRUE;
  UINT32 Low = Revision & 0xFFFFu;
  return Low == 0x0202u || Low == 0x2101u;
}

UINT32 EFIAPI Update(CONST VOID *Image, UPDATE_PROGRESS_CALLBACK Callback, UINT32 Flags) {
  // A caller that never stored a revision of its own gets the plain defaults.
  gRun.Flags = CallerRevision != 0 ? Flags : 0;
  gRun.Callback = Callback;
  UINT32 Result = RunSetUp();
  if (Result != UPDATE_OK) return Result;
  Result = RunUpdate(Image);
  RunTearDown();
  return Result;
}

UINT32 EFIAPI Validate(CONST VOID *Image, UPDATE_PROGRESS_CALLBACK Callback, UINT32 Flags) {
  PendingUnits = 0;
  if (!CallerRevisionAccepted(CallerRevision)) return UPDATE_ERR_CALLER_REVISION;
  UINT32 Result = Update(Image, Callback, Flags | UPDATE_FLAG_COUNT_ONLY);
  if (Result == UPDATE_OK) ReportStatusText("Image validation sucessfully completed. ");
  return Result;
}
