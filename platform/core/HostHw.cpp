// HOST_HW_PROTOCOL: the host build's hardware seam, routed to the I/O bus,
// the physical-address map and the virtual clock.
#include "platform/core/PlatformImpl.h"

namespace platform {

namespace {

// A PAUSE costs some tens of cycles; letting time pass keeps polling loops honest.
constexpr uint64_t kPauseNs = 10;

Platform &P() { return Platform::Current(); }

UINT32 EFIAPI IoReadThunk(UINT16 Port, UINT8 Width) { return P().Io().Read(Port, Width); }

VOID EFIAPI IoWriteThunk(UINT16 Port, UINT8 Width, UINT32 Value, const SEAM_REGISTERS *Registers) {
  P().Io().Write(Port, Width, Value, Registers);
}

UINT32 EFIAPI MmioRead32Thunk(UINT64 Address) { return P().Phys().Read32(Address); }
VOID EFIAPI MmioWrite32Thunk(UINT64 Address, UINT32 Value) { P().Phys().Write32(Address, Value); }
VOID *EFIAPI PhysicalWindowThunk(UINT64 Address, UINT64 Length) { return P().Phys().Window(Address, Length); }
UINT64 EFIAPI ReadTscThunk() { return P().Time().ReadTsc(); }
UINT64 EFIAPI TscFrequencyThunk() { return P().Time().TscHz(); }
BOOLEAN EFIAPI GetInterruptStateThunk() { return P().InterruptsEnabled() ? TRUE : FALSE; }
VOID EFIAPI SetInterruptStateThunk(BOOLEAN Enabled) { P().SetInterruptsEnabled(Enabled != FALSE); }
VOID EFIAPI CpuPauseThunk() { P().Time().AdvanceNs(kPauseNs); }
VOID EFIAPI CpuDeadLoopThunk() { P().EndBoot(BootResult::Kind::Halt); }

}  // namespace

void FillHostHw(HOST_HW_PROTOCOL &hw) {
  hw.Revision = 1;
  hw.IoRead = IoReadThunk;
  hw.IoWrite = IoWriteThunk;
  hw.MmioRead32 = MmioRead32Thunk;
  hw.MmioWrite32 = MmioWrite32Thunk;
  hw.PhysicalWindow = PhysicalWindowThunk;
  hw.ReadTsc = ReadTscThunk;
  hw.TscFrequency = TscFrequencyThunk;
  hw.GetInterruptState = GetInterruptStateThunk;
  hw.SetInterruptState = SetInterruptStateThunk;
  hw.CpuPause = CpuPauseThunk;
  hw.CpuDeadLoop = CpuDeadLoopThunk;
}

}  // namespace platform
