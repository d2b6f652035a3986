// Software-SMI trigger. Depends on the kit only, so tests can link it alone.
#include "flashwright/service/Smi.h"

#include "kit/Memory.h"

BOOLEAN TriggerSoftwareSmi(UINT16 Port, UINT32 Value, UINT8 Width, const SMI_REGISTERS *Registers) {
  UINT8 Bytes = 4;
  if (Width <= 1) {
    Bytes = 1;
  } else if (Width == 2) {
    Bytes = 2;
  }
  // The seam saves the general registers, loads the image, writes the port
  // and restores them; the SMM handler has finished when it returns.
  IoWriteWithRegisters(Port, Value, Bytes, Registers);
  return TRUE;
}

VOID SmiRegistersForBuffer(SMI_REGISTERS *Registers, const VOID *Buffer) {
  // Boot-services memory is identity mapped: the address is the physical one.
  UINT64 Address = reinterpret_cast<UINT64>(Buffer);
  ZeroMem(Registers, sizeof(*Registers));
  Registers->Ebx = static_cast<UINT32>(Address);
  Registers->Ecx = static_cast<UINT32>(Address >> 32);
}
