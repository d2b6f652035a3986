// Probe driver: installs PROBE_PROTOCOL so platform tests can run code inside
// a loaded image. Host-only test scaffolding.
#include "tests/drivers/probe/ProbeProtocol.h"
#include "kit/Entry.h"
#include "kit/Hob.h"
#include "kit/Hw.h"
#include "kit/Math.h"

// The protocol's functions are mostly thin wrappers that make a library or service call from this
// image and hand back what came of it. DriverEntry records the entry state in the one static Probe
// object, then follows a UEFI variable to reset, hang, fail or install that object. The object is
// installed by address, so a test sees later changes to its fields.
static constinit UINT32 Counter = 0;

static UINT32 EFIAPI ProbeBump() { return ++Counter; }

static constinit UINT32 LiveBuffers = 0;

// Work after the call keeps it from being a tail call, so the platform sees
// this image as the caller.
static EFI_STATUS EFIAPI ProbeAllocate(UINTN Size, VOID **Buffer) {
  const EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size, Buffer);
  if (!EFI_ERROR(Status)) ++LiveBuffers;
  return Status;
}

static EFI_STATUS EFIAPI ProbeFree(VOID *Buffer) {
  const EFI_STATUS Status = gBS->FreePool(Buffer);
  if (!EFI_ERROR(Status)) --LiveBuffers;
  return Status;
}

// ProbeReset needs Probe, and Probe's initializer needs ProbeReset; this declaration breaks the
// circle.
static PROBE_PROTOCOL *Self();

static VOID EFIAPI ProbeReset(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data) {
  gRT->ResetSystem(Type, Status, DataSize, Data);
  Self()->StepsAfterEnd++;
}

static VOID EFIAPI ProbeHalt() { CpuDeadLoop(); }

static UINT64 EFIAPI ProbeTicksAcrossStall(UINTN Microseconds) {
  const UINT64 Start = ReadTsc();
  gBS->Stall(Microseconds);
  return ReadTsc() - Start;
}

static UINT64 EFIAPI ProbeTscHz() { return TscFrequency(); }
static UINT8 EFIAPI ProbePortRead8(UINT16 Port) { return IoRead8(Port); }
static VOID EFIAPI ProbePortWrite8(UINT16 Port, UINT8 Value) { IoWrite8(Port, Value); }
static UINT32 EFIAPI ProbeMmio32(UINT64 Address) { return MmioRead32(Address); }

static BOOLEAN EFIAPI ProbeInterruptProbe() {
  const BOOLEAN Saved = SaveAndDisableInterrupts();
  // Restoring Saved, rather than enabling, leaves interrupts off for a caller that had them off.
  SetInterruptState(Saved);
  return Saved;
}

static VOID EFIAPI ProbeEntryGlobals(EFI_HANDLE *ImageHandle, EFI_SYSTEM_TABLE **SystemTable,
                                     EFI_BOOT_SERVICES **BootServices, EFI_RUNTIME_SERVICES **RuntimeServices,
                                     VOID **HobList) {
  *ImageHandle = gImageHandle;
  *SystemTable = gST;
  *BootServices = gBS;
  *RuntimeServices = gRT;
  *HobList = GetHobList();
}

// The empty asm keeps the compiler from folding the loop away.
static UINT64 EFIAPI ProbeSpin(UINT64 Iterations) {
  UINT64 Count = 0;
  while (Count < Iterations) {
    __asm__ __volatile__("" : "+r"(Count));
    ++Count;
  }
  return Count;
}

static VOID EFIAPI ProbeSpinPolling() {
  for (;;) CpuPause();
}

static constinit PROBE_PROTOCOL Probe = {
    ProbeBump,
    0,
    ProbeAllocate,
    ProbeFree,
    ProbeReset,
    ProbeHalt,
    ProbeTicksAcrossStall,
    ProbeTscHz,
    ProbePortRead8,
    ProbePortWrite8,
    ProbeMmio32,
    ProbeInterruptProbe,
    0,
    ProbeEntryGlobals,
    nullptr,
    ProbeSpin,
    ProbeSpinPolling,
};

static PROBE_PROTOCOL *Self() { return &Probe; }

static UINT32 EntryAction() {
  UINT32 Action = PROBE_ENTRY_INSTALL;
  UINTN Size = sizeof Action;
  if (EFI_ERROR(gRT->GetVariable(u"ProbeEntry", &gProbeVariableGuid, nullptr, &Size, &Action)))
    return PROBE_ENTRY_INSTALL;
  return Action;
}

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Probe.EntryCounter = Counter;
  Probe.EntryImageHandle = ImageHandle;
  switch (EntryAction()) {
    case PROBE_ENTRY_RESET: {
      static const CHAR8 Data[] = "probe";
      gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, sizeof Data, Data);
      return EFI_ABORTED;  // not reached: the boot is over
    }
    case PROBE_ENTRY_HALT: CpuDeadLoop();
    case PROBE_ENTRY_FAIL: return EFI_DEVICE_ERROR;
    case PROBE_ENTRY_LOOP: ProbeSpin(MAX_UINT64); return EFI_ABORTED;  // not reached
    default: break;
  }
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &gProbeProtocolGuid, EFI_NATIVE_INTERFACE, &Probe);
}
