// The update run behind every Update and Validate call.
#include "flashwright/service/Run.h"

#include "flashwright/checks/BiosTag.h"
#include "flashwright/checks/SecureLoad.h"
#include "flashwright/flash/RegionPass.h"
#include "flashwright/flash/WritePhase.h"
#include "flashwright/service/Ofbd.h"
#include "flashwright/service/RunState.h"
#include "flashwright/service/Smi.h"
#include "kit/Debug.h"
#include "kit/Memory.h"

// The flash part ends just below 4 GiB; the BIOS region's base is computed in
// 32 bits, as the decode does.
#define SHARED_BUFFER_SIZE 0x20000u
#define PHASE_ARG_BUFFER_SIZE 17u

VOID RunTearDown() {
  FreePool(gRun.SharedBuffer);
  gRun.SharedBuffer = nullptr;
  FreePool(gRun.PhaseArgBuffer);
  gRun.PhaseArgBuffer = nullptr;
}

// A failed set-up gives back what it obtained, since no tear-down follows.
static UINT32 SetUpFailed() {
  RunTearDown();
  return UPDATE_ERR_OUT_OF_RESOURCES;
}

UINT32 RunSetUp() {
  ReportStatusText("Driver shell error.");
  gRun.BiosRegionBase = static_cast<UINT32>(BIOS_REGION_FLASH_OFFSET - FLASH_PART_SIZE);
  gRun.TagWindowBase = gRun.BiosRegionBase + (BIOS_TAG_WINDOW_FLASH_OFFSET - BIOS_REGION_FLASH_OFFSET);
  DebugPrint(DEBUG_INFO, "RomImage = %x", gRun.BiosRegionBase);
  gRun.PhaseArgBuffer = nullptr;
  gRun.SharedBuffer = AllocateRuntimePool(SHARED_BUFFER_SIZE);
  if (gRun.SharedBuffer == nullptr) return SetUpFailed();
  gRun.PhaseArgBuffer = AllocateRuntimePool(PHASE_ARG_BUFFER_SIZE);
  if (gRun.PhaseArgBuffer == nullptr) return SetUpFailed();
  gRun.SmiPort = SW_SMI_PORT;
  AimProgressRecord();
  if (!ObtainOfbdBuffers()) return SetUpFailed();
  return UPDATE_OK;
}

// Whether a run that passed secure load goes on to the BIOS tag and the
// write phase.
static BOOLEAN GoesOn(UINT32 Flags) {
  if (IsValidationPass(Flags)) return TRUE;
  if ((Flags & UPDATE_FLAG_VERIFY_IN_VALIDATE) != 0) return TRUE;
  return IsCurrentCallerRevision(CallerRevision);
}

UINT32 RunUpdate(const VOID *Image) {
  ReportStatusText("Image integrity check failed.");
  UINT32 Result = SecureLoad(Image);
  if (Result != UPDATE_OK) return Result;
  if (!GoesOn(gRun.Flags)) return UPDATE_OK;
  Result = CheckBiosTag();
  if (Result != UPDATE_OK) return Result;
  FlashBegin();
  // A failing pass does not stop the others; their results stay inside.
  for (const REGION_PASS *Pass = RegionPassTable; *Pass != nullptr; ++Pass) {
    (*Pass)(Image, gRun.BiosRegionBase, gRun.Flags, RegionPassTable);
  }
  FlashEnd();
  ReportStatusText("BIOS update successfully completed. ");
  return UPDATE_OK;
}
