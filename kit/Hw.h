// The hardware seam: the only accessors whose code differs between the .efi
// build (real instructions) and the host build (routed to the platform model).
#pragma once
#include "uefi/Base.h"

// General-register image carried by a port write that raises a software SMI.
// EAX is not loaded from the image: it carries the value written.
#pragma pack(push, 1)
struct SEAM_REGISTERS {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
  UINT32 Esi;
  UINT32 Edi;
  UINT32 Ebp;
};
static_assert(sizeof(SEAM_REGISTERS) == 28, "register image is 28 bytes");
#pragma pack(pop)

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);
// Loads EBX, ECX, ESI, EDI, EBP and the upper half of EDX from Registers, then
// writes Value to Port with the given width in bytes (1, 2 or 4); the previous
// register contents are restored afterwards.
VOID IoWriteWithRegisters(UINT16 Port, UINT32 Value, UINT8 Width, const SEAM_REGISTERS *Registers);

UINT32 MmioRead32(UINT64 Address);
VOID MmioWrite32(UINT64 Address, UINT32 Value);

// A readable (and, for RAM-like ranges, writable) pointer to Length bytes of
// physical address space at Address; NULL when the range cannot be mapped.
VOID *PhysicalWindow(UINT64 Address, UINT64 Length);

UINT64 ReadTsc();
// Frequency of ReadTsc in Hz.
UINT64 TscFrequency();
BOOLEAN SaveAndDisableInterrupts();
VOID SetInterruptState(BOOLEAN Enabled);
VOID CpuPause();
[[noreturn]] VOID CpuDeadLoop();
