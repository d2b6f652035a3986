// Private protocol through which the host build of the kit reaches the modelled
// hardware. The platform model installs it before any driver starts; the kit's
// constructor locates it. It never exists on a real board.
#pragma once
#include "uefi/Base.h"
#include "kit/Hw.h"

inline constexpr EFI_GUID gHostHwProtocolGuid = {
    0x3C1F0D52, 0x7B2E, 0x4A61, {0x9E, 0x44, 0x2D, 0x8A, 0x51, 0xC3, 0x07, 0xB9}};

struct HOST_HW_PROTOCOL {
  UINT64 Revision;
  // Width in bytes: 1, 2 or 4.
  UINT32(EFIAPI *IoRead)(UINT16 Port, UINT8 Width);
  // Registers may be NULL for a plain port write.
  VOID(EFIAPI *IoWrite)(UINT16 Port, UINT8 Width, UINT32 Value, const SEAM_REGISTERS *Registers);
  UINT32(EFIAPI *MmioRead32)(UINT64 Address);
  VOID(EFIAPI *MmioWrite32)(UINT64 Address, UINT32 Value);
  VOID *(EFIAPI *PhysicalWindow)(UINT64 Address, UINT64 Length);
  UINT64(EFIAPI *ReadTsc)();
  UINT64(EFIAPI *TscFrequency)();
  BOOLEAN(EFIAPI *GetInterruptState)();
  VOID(EFIAPI *SetInterruptState)(BOOLEAN Enabled);
  VOID(EFIAPI *CpuPause)();
  // Ends the boot as a halt; never returns into the driver.
  VOID(EFIAPI *CpuDeadLoop)();
};
