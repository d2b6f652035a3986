// The probe driver's protocol: a test's handle on code running inside a
// loaded driver image (its module state, its pool ownership, and the ways a
// driver can end a boot). Host-only test scaffolding.
#pragma once
#include "uefi/SystemTable.h"

inline constexpr EFI_GUID gProbeProtocolGuid = {
    0x6A3E2B71, 0x0C4D, 0x4E9F, {0xB1, 0x52, 0x7D, 0x19, 0xE4, 0x80, 0x3A, 0x6C}};
// Vendor GUID of the variables that steer the probe's entry.
inline constexpr EFI_GUID gProbeVariableGuid = {
    0x6A3E2B72, 0x0C4D, 0x4E9F, {0xB1, 0x52, 0x7D, 0x19, 0xE4, 0x80, 0x3A, 0x6C}};

// "ProbeEntry" (one UINT32) tells the entry what to do before installing the protocol.
#define PROBE_ENTRY_INSTALL 0u  // install the protocol and return EFI_SUCCESS (also when the variable is absent)
#define PROBE_ENTRY_RESET 1u    // ResetSystem(EfiResetWarm, EFI_SUCCESS, "probe")
#define PROBE_ENTRY_HALT 2u     // CpuDeadLoop
#define PROBE_ENTRY_FAIL 3u     // return EFI_DEVICE_ERROR without installing
#define PROBE_ENTRY_LOOP 4u     // never return (Spin without end)

struct PROBE_PROTOCOL {
  // Increments a module-level counter that starts at 0 when the image loads.
  UINT32(EFIAPI *Bump)();
  // Counter value as the entry found it (0 for a fresh image).
  UINT32 EntryCounter;
  EFI_STATUS(EFIAPI *Allocate)(UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *Free)(VOID *Buffer);
  // ResetSystem with these arguments; returns only if the platform returns.
  VOID(EFIAPI *Reset)(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data);
  VOID(EFIAPI *Halt)();
  // TSC ticks that pass across gBS->Stall(Microseconds).
  UINT64(EFIAPI *TicksAcrossStall)(UINTN Microseconds);
  UINT64(EFIAPI *TscHz)();
  UINT8(EFIAPI *PortRead8)(UINT16 Port);
  VOID(EFIAPI *PortWrite8)(UINT16 Port, UINT8 Value);
  UINT32(EFIAPI *Mmio32)(UINT64 Address);
  // Saves and disables interrupts, returns the saved state, restores it.
  BOOLEAN(EFIAPI *InterruptProbe)();
  // Steps taken inside the last Reset/Halt after the call (stays 0 when the
  // boot ends inside the call, as it must).
  UINT32 StepsAfterEnd;
  // What the entry glue's constructors left for the driver: the image handle
  // and tables it recorded and the HOB list it found.
  VOID(EFIAPI *EntryGlobals)
  (EFI_HANDLE *ImageHandle, EFI_SYSTEM_TABLE **SystemTable, EFI_BOOT_SERVICES **BootServices,
   EFI_RUNTIME_SERVICES **RuntimeServices, VOID **HobList);
  // The ImageHandle the entry point itself was called with.
  EFI_HANDLE EntryImageHandle;
  // Counts to Iterations in the image's own code, calling nothing; returns
  // the count. MAX_UINT64 never returns in practice.
  UINT64(EFIAPI *Spin)(UINT64 Iterations);
  // Never returns: polls the platform (CpuPause) in a loop, so most of its
  // time is spent outside the image.
  VOID(EFIAPI *SpinPolling)();
};
