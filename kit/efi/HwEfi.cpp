// .efi backend of the hardware seam: the real instructions.
#include "kit/Hw.h"
#include "kit/KitInternal.h"

void KitHwConstructor() {}

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

// Loads the register image and raises the port write. Written out in assembly
// because it must load RBP and RBX, which the compiler may be using.
// Microsoft x64: RCX = Port, RDX = Value, R8 = Width, R9 = Registers.
extern "C" VOID EFIAPI KitIoWriteWithRegisters(UINT16 Port, UINT32 Value, UINT8 Width, const SEAM_REGISTERS *Registers);
__asm__(
    ".text\n"
    ".globl KitIoWriteWithRegisters\n"
    "KitIoWriteWithRegisters:\n"
    "  pushq %rbx\n"
    "  pushq %rsi\n"
    "  pushq %rdi\n"
    "  pushq %rbp\n"
    "  movl %edx, %r10d\n"
    "  movzwl %cx, %r11d\n"
    "  movl 4(%r9), %ebx\n"
    "  movl 8(%r9), %ecx\n"
    "  movl 12(%r9), %edx\n"
    "  andl $0xFFFF0000, %edx\n"
    "  orl %r11d, %edx\n"
    "  movl 16(%r9), %esi\n"
    "  movl 20(%r9), %edi\n"
    "  movl 24(%r9), %ebp\n"
    "  movl %r10d, %eax\n"
    "  cmpb $1, %r8b\n"
    "  jbe 1f\n"
    "  cmpb $2, %r8b\n"
    "  je 2f\n"
    "  outl %eax, %dx\n"
    "  jmp 3f\n"
    "1:\n"
    "  outb %al, %dx\n"
    "  jmp 3f\n"
    "2:\n"
    "  outw %ax, %dx\n"
    "3:\n"
    "  popq %rbp\n"
    "  popq %rdi\n"
    "  popq %rsi\n"
    "  popq %rbx\n"
    "  retq\n");

VOID IoWriteWithRegisters(UINT16 Port, UINT32 Value, UINT8 Width, const SEAM_REGISTERS *Registers) {
  KitIoWriteWithRegisters(Port, Value, Width, Registers);
}

UINT32 MmioRead32(UINT64 Address) { return *reinterpret_cast<volatile UINT32 *>(Address); }
VOID MmioWrite32(UINT64 Address, UINT32 Value) { *reinterpret_cast<volatile UINT32 *>(Address) = Value; }

// Physical memory is identity-mapped during boot services.
VOID *PhysicalWindow(UINT64 Address, UINT64 Length) {
  (void)Length;
  return reinterpret_cast<VOID *>(Address);
}

UINT64 ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

BOOLEAN SaveAndDisableInterrupts() {
  UINT64 Flags;
  __asm__ __volatile__("pushfq; popq %0; cli" : "=r"(Flags) : : "memory");
  return (Flags & 0x200) != 0 ? TRUE : FALSE;
}

VOID SetInterruptState(BOOLEAN Enabled) {
  if (Enabled) {
    __asm__ __volatile__("sti" : : : "memory");
  } else {
    __asm__ __volatile__("cli" : : : "memory");
  }
}

VOID CpuPause() { __asm__ __volatile__("pause"); }

VOID CpuDeadLoop() {
  for (;;) {
    __asm__ __volatile__("pause");
  }
}

static VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  __asm__ __volatile__("cpuid" : "=a"(*Eax), "=b"(*Ebx), "=c"(*Ecx), "=d"(*Edx) : "a"(Leaf), "c"(0));
}

// The invariant TSC's rate from CPUID: leaf 0x15 (crystal ratio) when it
// names the crystal, else leaf 0x16 (base MHz), else a conservative default.
UINT64 TscFrequency() {
  UINT32 Eax, Ebx, Ecx, Edx;
  Cpuid(0, &Eax, &Ebx, &Ecx, &Edx);
  UINT32 MaxLeaf = Eax;
  if (MaxLeaf >= 0x15) {
    Cpuid(0x15, &Eax, &Ebx, &Ecx, &Edx);
    if (Eax != 0 && Ebx != 0 && Ecx != 0) return static_cast<UINT64>(Ecx) * Ebx / Eax;
  }
  if (MaxLeaf >= 0x16) {
    Cpuid(0x16, &Eax, &Ebx, &Ecx, &Edx);
    if ((Eax & 0xFFFF) != 0) return static_cast<UINT64>(Eax & 0xFFFF) * 1000000ull;
  }
  return 2400000000ull;
}
