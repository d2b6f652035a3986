// Software SMIs: the port write that hands a request to the SMM side. The
// write returns only after the SMM handler has finished.
#pragma once
#include "board/Ofbd.h"
#include "kit/Hw.h"

// Register image of a software SMI: one 32-bit value per register. EAX is not
// loaded (it carries the command); EDX keeps only its upper half (the low
// half carries the port). The layout is the seam's own.
typedef SEAM_REGISTERS SMI_REGISTERS;
static_assert(sizeof(SMI_REGISTERS) == 28, "SMI register image is 28 bytes");
static_assert(__builtin_offsetof(SMI_REGISTERS, Eax) == 0, "SMI register layout");
static_assert(__builtin_offsetof(SMI_REGISTERS, Ebx) == 4, "SMI register layout");
static_assert(__builtin_offsetof(SMI_REGISTERS, Ecx) == 8, "SMI register layout");
static_assert(__builtin_offsetof(SMI_REGISTERS, Edx) == 12, "SMI register layout");
static_assert(__builtin_offsetof(SMI_REGISTERS, Esi) == 16, "SMI register layout");
static_assert(__builtin_offsetof(SMI_REGISTERS, Edi) == 20, "SMI register layout");
static_assert(__builtin_offsetof(SMI_REGISTERS, Ebp) == 24, "SMI register layout");

// Writes Value to Port with a byte (Width <= 1), a word (Width 2) or a double
// word (otherwise), with EBX, ECX, ESI, EDI, EBP and EDX's upper half loaded
// from Registers. Always returns TRUE.
BOOLEAN TriggerSoftwareSmi(UINT16 Port, UINT32 Value, UINT8 Width, const SMI_REGISTERS *Registers);

// Register image of a request whose buffer is at Buffer: its physical
// address in EBX (low half) and ECX (high half), every other register 0.
VOID SmiRegistersForBuffer(SMI_REGISTERS *Registers, const VOID *Buffer);
