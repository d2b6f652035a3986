// Host backend of the hardware seam: every access goes to the platform model
// through its private protocol, located once by the kit's constructor.
#include "kit/Entry.h"
#include "kit/Hw.h"
#include "kit/KitInternal.h"
#include "kit/host/HostHwProtocol.h"

static constinit HOST_HW_PROTOCOL *Hw = nullptr;

void KitHwConstructor() {
  // Accessors found by an earlier run belong to a boot that is over.
  Hw = nullptr;
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gHostHwProtocolGuid, nullptr, &Interface))) {
    Hw = static_cast<HOST_HW_PROTOCOL *>(Interface);
  }
}

static UINT8 NormalWidth(UINT8 Width) { return Width <= 1 ? 1 : (Width == 2 ? 2 : 4); }

UINT8 IoRead8(UINT16 Port) { return Hw ? static_cast<UINT8>(Hw->IoRead(Port, 1)) : 0xFF; }
UINT16 IoRead16(UINT16 Port) { return Hw ? static_cast<UINT16>(Hw->IoRead(Port, 2)) : 0xFFFF; }
UINT32 IoRead32(UINT16 Port) { return Hw ? Hw->IoRead(Port, 4) : 0xFFFFFFFFu; }

VOID IoWrite8(UINT16 Port, UINT8 Value) {
  if (Hw) Hw->IoWrite(Port, 1, Value, nullptr);
}
VOID IoWrite16(UINT16 Port, UINT16 Value) {
  if (Hw) Hw->IoWrite(Port, 2, Value, nullptr);
}
VOID IoWrite32(UINT16 Port, UINT32 Value) {
  if (Hw) Hw->IoWrite(Port, 4, Value, nullptr);
}

static UINT32 WidthMask(UINT8 Bytes) { return Bytes == 1 ? 0xFFu : (Bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu); }

// What the device sees is what the CPU holds at the port write, as in the
// .efi build: EAX carries the whole value, DX the port, and the port gets
// only AL, AX or EAX.
VOID IoWriteWithRegisters(UINT16 Port, UINT32 Value, UINT8 Width, const SEAM_REGISTERS *Registers) {
  if (!Hw) return;
  const UINT8 Bytes = NormalWidth(Width);
  SEAM_REGISTERS Held = *Registers;
  Held.Eax = Value;
  Held.Edx = (Held.Edx & 0xFFFF0000u) | Port;
  Hw->IoWrite(Port, Bytes, Value & WidthMask(Bytes), &Held);
}

UINT32 MmioRead32(UINT64 Address) { return Hw ? Hw->MmioRead32(Address) : 0xFFFFFFFFu; }
VOID MmioWrite32(UINT64 Address, UINT32 Value) {
  if (Hw) Hw->MmioWrite32(Address, Value);
}

VOID *PhysicalWindow(UINT64 Address, UINT64 Length) { return Hw ? Hw->PhysicalWindow(Address, Length) : nullptr; }

UINT64 ReadTsc() { return Hw ? Hw->ReadTsc() : 0; }
UINT64 TscFrequency() { return Hw ? Hw->TscFrequency() : 0; }

BOOLEAN SaveAndDisableInterrupts() {
  if (!Hw) return FALSE;
  BOOLEAN Enabled = Hw->GetInterruptState();
  Hw->SetInterruptState(FALSE);
  return Enabled;
}

VOID SetInterruptState(BOOLEAN Enabled) {
  if (Hw) Hw->SetInterruptState(Enabled);
}

VOID CpuPause() {
  if (Hw) Hw->CpuPause();
}

VOID CpuDeadLoop() {
  if (Hw) Hw->CpuDeadLoop();
  // The platform ends the boot above; without it, spin as hardware would.
  for (;;) {}
}
