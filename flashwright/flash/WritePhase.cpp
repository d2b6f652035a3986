// The write phase of an update pass is framed by two SMIs; the caller follows
// it through progress records and the SMM side through PhaseArgBuffer. Its
// length in seconds is kept in CMOS.
#include "flashwright/flash/WritePhase.h"

#include "flashwright/flash/Cmos.h"
#include "flashwright/service/RunState.h"
#include "flashwright/service/Smi.h"
#include "kit/Hw.h"
#include "kit/Math.h"
#include "kit/Memory.h"
#include "kit/Timer.h"

// The record and both readings survive from one call to the next. Reports
// go out only once the run set-up has aimed them at the record.
static constinit PROGRESS_RECORD ProgressRecord = {};
static constinit const PROGRESS_RECORD *ActiveRecord = nullptr;
static constinit UINT64 StartTime = 0;
static constinit UINT64 EndTime = 0;

VOID AimProgressRecord() { ActiveRecord = &ProgressRecord; }

VOID ReportProgress() {
  if (gRun.Callback == nullptr || ActiveRecord == nullptr) return;
  // The callback gets a copy, so it cannot change the record.
  PROGRESS_RECORD Copy;
  CopyMem(&Copy, ActiveRecord, sizeof(Copy));
  gRun.Callback(&Copy);
}

static VOID SendPhaseSmi(UINT8 Command) {
  SMI_REGISTERS Registers;
  SmiRegistersForBuffer(&Registers, gRun.PhaseArgBuffer);
  TriggerSoftwareSmi(gRun.SmiPort, Command, 1, &Registers);
}

VOID FlashBegin() {
  if (IsValidationPass(gRun.Flags)) return;
  SendPhaseSmi(SMI_CMD_FLASH_BEGIN);
  ProgressRecord.Phase = PROGRESS_PHASE_WRITING;
  ProgressRecord.SharedBufferAddress = reinterpret_cast<UINT64>(gRun.SharedBuffer);
  ReportProgress();
  MarkTime(MARK_TIME_START);
}

VOID FlashEnd() {
  if (IsValidationPass(gRun.Flags)) return;
  // The caller sees the end before the SMM side is told.
  ProgressRecord.Phase = PROGRESS_PHASE_DONE;
  ReportProgress();
  SendPhaseSmi(SMI_CMD_FLASH_END);
  MarkTime(MARK_TIME_END);
}

VOID MarkTime(UINT8 Which) {
  if (Which == MARK_TIME_START) {
    StartTime = ReadTsc();
  } else {
    EndTime = ReadTsc();
  }
  // An end mark left by an earlier run is older than a new start, so in
  // practice only the end mark gets past this test.
  if (StartTime == 0 || EndTime == 0 || EndTime <= StartTime) return;
  UINT64 Seconds = DivU64x32(GetTimeInNanoSecond(EndTime - StartTime), 1000000000u);
  if (Seconds > 255) Seconds = 255;
  CmosWrite(CMOS_INDEX_FLASH_SECONDS, static_cast<UINT8>(Seconds));
}

UINT32 UnitsOf4K(UINT32 ByteCount) { return ByteCount / 4096u + ((ByteCount % 4096u) != 0 ? 1u : 0u); }
