// .efi backend of the hardware seam: the real instructions, each written out
// in assembly with one fixed encoding. The platform model runs these images in
// user mode, where every privileged instruction here traps, and decodes only
// these forms; a compiler's choice of encoding must never reach them.
//
// Forms (bytes at the trapping instruction):
//   EC / 66 ED / ED          in  al|ax|eax, dx
//   EE / 66 EF / EF          out dx, al|ax|eax           plain port write
//   40 EE / 66 40 EF / 40 EF out dx, al|ax|eax           write that carries the
//                                                        register image (the REX
//                                                        prefix has no effect)
//   8B 01                    mov eax, [rcx]              MMIO read
//   89 11                    mov [rcx], edx              MMIO write
//   0F 31                    rdtsc
//   FA / FB                  cli / sti
//   40 FA                    cli after pushfq; pop rax   save-and-disable: RAX
//                                                        holds the flags read
//   F4                       hlt                         the dead loop
// Microsoft x64: arguments in RCX, RDX, R8, R9; RAX, RCX, RDX, R8-R11 are
// scratch.
#include "kit/Hw.h"
#include "kit/KitInternal.h"

void KitHwConstructor() {}

extern "C" {
UINT8 EFIAPI KitIoRead8(UINT16 Port);
UINT16 EFIAPI KitIoRead16(UINT16 Port);
UINT32 EFIAPI KitIoRead32(UINT16 Port);
VOID EFIAPI KitIoWrite8(UINT16 Port, UINT8 Value);
VOID EFIAPI KitIoWrite16(UINT16 Port, UINT16 Value);
VOID EFIAPI KitIoWrite32(UINT16 Port, UINT32 Value);
VOID EFIAPI KitIoWriteWithRegisters(UINT16 Port, UINT32 Value, UINT8 Width, const SEAM_REGISTERS *Registers);
UINT32 EFIAPI KitMmioRead32(UINT64 Address);
VOID EFIAPI KitMmioWrite32(UINT64 Address, UINT32 Value);
UINT64 EFIAPI KitReadTsc();
BOOLEAN EFIAPI KitSaveAndDisableInterrupts();
VOID EFIAPI KitSetInterruptState(BOOLEAN Enabled);
VOID EFIAPI KitCpuPause();
VOID EFIAPI KitCpuDeadLoop();
}

__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl KitIoRead8\n"
    "KitIoRead8:\n"
    "  movzwl %cx, %edx\n"
    "  xorl %eax, %eax\n"
    "  .byte 0xEC\n"  // inb %dx, %al
    "  retq\n"

    ".p2align 4\n"
    ".globl KitIoRead16\n"
    "KitIoRead16:\n"
    "  movzwl %cx, %edx\n"
    "  xorl %eax, %eax\n"
    "  .byte 0x66, 0xED\n"  // inw %dx, %ax
    "  retq\n"

    ".p2align 4\n"
    ".globl KitIoRead32\n"
    "KitIoRead32:\n"
    "  movzwl %cx, %edx\n"
    "  .byte 0xED\n"  // inl %dx, %eax
    "  retq\n"

    ".p2align 4\n"
    ".globl KitIoWrite8\n"
    "KitIoWrite8:\n"
    "  movl %edx, %eax\n"
    "  movzwl %cx, %edx\n"
    "  .byte 0xEE\n"  // outb %al, %dx
    "  retq\n"

    ".p2align 4\n"
    ".globl KitIoWrite16\n"
    "KitIoWrite16:\n"
    "  movl %edx, %eax\n"
    "  movzwl %cx, %edx\n"
    "  .byte 0x66, 0xEF\n"  // outw %ax, %dx
    "  retq\n"

    ".p2align 4\n"
    ".globl KitIoWrite32\n"
    "KitIoWrite32:\n"
    "  movl %edx, %eax\n"
    "  movzwl %cx, %edx\n"
    "  .byte 0xEF\n"  // outl %eax, %dx
    "  retq\n"

    // Loads the register image and raises the port write. RBX, RSI, RDI and
    // RBP are callee-saved, so they are restored before the return.
    // RCX = Port, RDX = Value, R8 = Width, R9 = Registers.
    ".p2align 4\n"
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
    "  .byte 0x40, 0xEF\n"  // rex outl %eax, %dx
    "  jmp 3f\n"
    "1:\n"
    "  .byte 0x40, 0xEE\n"  // rex outb %al, %dx
    "  jmp 3f\n"
    "2:\n"
    "  .byte 0x66, 0x40, 0xEF\n"  // rex outw %ax, %dx
    "3:\n"
    "  popq %rbp\n"
    "  popq %rdi\n"
    "  popq %rsi\n"
    "  popq %rbx\n"
    "  retq\n"

    ".p2align 4\n"
    ".globl KitMmioRead32\n"
    "KitMmioRead32:\n"
    "  .byte 0x8B, 0x01\n"  // movl (%rcx), %eax
    "  retq\n"

    ".p2align 4\n"
    ".globl KitMmioWrite32\n"
    "KitMmioWrite32:\n"
    "  .byte 0x89, 0x11\n"  // movl %edx, (%rcx)
    "  retq\n"

    ".p2align 4\n"
    ".globl KitReadTsc\n"
    "KitReadTsc:\n"
    "  .byte 0x0F, 0x31\n"  // rdtsc
    "  shlq $32, %rdx\n"
    "  movl %eax, %eax\n"
    "  orq %rdx, %rax\n"
    "  retq\n"

    // Returns whether interrupts were enabled (RFLAGS.IF, bit 9).
    ".p2align 4\n"
    ".globl KitSaveAndDisableInterrupts\n"
    "KitSaveAndDisableInterrupts:\n"
    "  pushfq\n"
    "  popq %rax\n"
    "  .byte 0x40, 0xFA\n"  // rex cli
    "  shrl $9, %eax\n"
    "  andl $1, %eax\n"
    "  retq\n"

    ".p2align 4\n"
    ".globl KitSetInterruptState\n"
    "KitSetInterruptState:\n"
    "  testb %cl, %cl\n"
    "  je 1f\n"
    "  .byte 0xFB\n"  // sti
    "  retq\n"
    "1:\n"
    "  .byte 0xFA\n"  // cli
    "  retq\n"

    ".p2align 4\n"
    ".globl KitCpuPause\n"
    "KitCpuPause:\n"
    "  pause\n"
    "  retq\n"

    ".p2align 4\n"
    ".globl KitCpuDeadLoop\n"
    "KitCpuDeadLoop:\n"
    "1:\n"
    "  .byte 0xF4\n"  // hlt
    "  jmp 1b\n");

UINT8 IoRead8(UINT16 Port) { return KitIoRead8(Port); }
UINT16 IoRead16(UINT16 Port) { return KitIoRead16(Port); }
UINT32 IoRead32(UINT16 Port) { return KitIoRead32(Port); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { KitIoWrite8(Port, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { KitIoWrite16(Port, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { KitIoWrite32(Port, Value); }

VOID IoWriteWithRegisters(UINT16 Port, UINT32 Value, UINT8 Width, const SEAM_REGISTERS *Registers) {
  KitIoWriteWithRegisters(Port, Value, Width, Registers);
}

UINT32 MmioRead32(UINT64 Address) { return KitMmioRead32(Address); }
VOID MmioWrite32(UINT64 Address, UINT32 Value) { KitMmioWrite32(Address, Value); }

// Physical memory is identity-mapped during boot services.
VOID *PhysicalWindow(UINT64 Address, UINT64 Length) {
  (void)Length;
  return reinterpret_cast<VOID *>(Address);
}

UINT64 ReadTsc() { return KitReadTsc(); }
BOOLEAN SaveAndDisableInterrupts() { return KitSaveAndDisableInterrupts(); }
VOID SetInterruptState(BOOLEAN Enabled) { KitSetInterruptState(Enabled); }
VOID CpuPause() { KitCpuPause(); }
VOID CpuDeadLoop() {
  KitCpuDeadLoop();
  __builtin_unreachable();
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
