// The hardware of a .efi image, in user mode. The image's seam executes real
// privileged instructions; each traps (SIGSEGV, handled on its own stack),
// is decoded against the fixed forms the kit's .efi backend emits, performed
// on the model's bus, clock or interrupt flag, and the image resumes after
// it. rdtsc traps too (PR_TSC_SIGSEGV) and answers from the virtual clock.
//
// The physical ranges the drivers address directly are mapped at their
// physical addresses: register space from PCI_EXPRESS_BASE up to the flash
// decode as no-access pages, whose seam loads and stores go to the devices;
// the flash decode below 4 GiB as read-only memory filled from the device's
// window when touched (and re-read after the model ran, since a device may
// have changed it); without a window behind it, plain loads read all ones, as
// an undecoded range does on a board.
//
// An instruction form it does not know ends the boot with a fault
// (BootResult::Kind::Fault) naming the address and the bytes; so do the
// faults the CPU raises at the image's own instructions (ud2, int3, a divide
// error, a bus error: SIGILL, SIGTRAP, SIGFPE, SIGBUS). A fault outside the
// image's code is not the image's: it goes to the handler that was there
// before, or to the default action.
//
// One session at a time per process (signal disposition, fixed mappings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Platform;
class PeImage;

enum class SeamForm : uint8_t {
  Unknown,
  PortIn,                    // EC, 66 ED, ED
  PortOut,                   // EE, 66 EF, EF
  PortOutWithRegisters,      // 40 EE, 66 40 EF, 40 EF
  MmioRead,                  // 8B 01: mov eax, [rcx]
  MmioWrite,                 // 89 11: mov [rcx], edx
  ReadTsc,                   // 0F 31
  DisableInterrupts,         // FA
  EnableInterrupts,          // FB
  SaveAndDisableInterrupts,  // 40 FA, RAX holding the flags just pushed
  Halt,                      // F4
};

struct SeamInstruction {
  SeamForm form = SeamForm::Unknown;
  uint8_t width = 0;   // access width in bytes (port and MMIO forms)
  uint8_t length = 0;  // instruction length
};

// The form at bytes (available readable bytes); Unknown for anything else.
SeamInstruction DecodeSeamInstruction(const uint8_t *bytes, size_t available);

// What ended the boot at an image's instruction.
enum class TrapKind : uint8_t {
  UnknownInstruction,  // a privileged instruction or access no seam form explains
  InvalidOpcode,       // #UD (ud2)
  Breakpoint,          // #BP (int3)
  DebugTrap,           // #DB (a single step, int1)
  DivideError,         // #DE (by zero, or a quotient too large)
  FloatingPoint,       // an unmasked x87 or SSE exception
  AlignmentCheck,      // #AC (a misaligned access with EFLAGS.AC set)
  BusError,            // SIGBUS at an address (a file mapping past its end)
};

struct TrapFault {
  TrapKind kind = TrapKind::UnknownInstruction;
  uint64_t address = 0;        // of the instruction
  uint64_t accessAddress = 0;  // faulting data address (0 when none)
  std::vector<uint8_t> bytes;  // up to 15 bytes from address
  std::string Describe() const;
};

class EfiTraps {
 public:
  static constexpr uint64_t kRegisterBase = 0xC0000000;  // PCI_EXPRESS_BASE
  static constexpr uint64_t kFlashBase = 0xFF000000;     // flash decode, to 4 GiB
  static constexpr uint64_t kFlashSize = 0x1000000;

  // Maps the physical ranges, installs the handler and arms the TSC trap.
  // nullptr with the reason when a range cannot be mapped or a session is
  // already open. The platform's clock adopts the rate the CPU reports, which
  // is what the image's TscFrequency reads (CPUID does not trap here).
  static std::unique_ptr<EfiTraps> Open(Platform &platform, std::string &error);
  ~EfiTraps();
  EfiTraps(const EfiTraps &) = delete;
  EfiTraps &operator=(const EfiTraps &) = delete;

  // Faults at instructions in the executable sections of image are decoded.
  void AddImage(const PeImage &image);
  // The model may have changed memory-like ranges: re-read them at next touch.
  void Invalidate();

  const std::optional<TrapFault> &Fault() const { return fault_; }
  uint64_t TrapCount() const { return traps_; }

  // Signal-handler entry; true when the fault was the image's and is handled.
  bool Handle(int signal, void *info, void *context);

 private:
  EfiTraps() = default;
  bool InCode(uintptr_t address, size_t *available) const;
  bool RefreshFlash(uint64_t address, bool plainLoad);
  bool HandleSeam(void *info, void *context);
  bool HandleCpuFault(int signal, void *info, void *context);
  // instruction: the decoded SeamInstruction; registers: the context's general registers.
  void Emulate(const void *instruction, void *registers, uint64_t access);
  [[noreturn]] void EndWithFault(TrapKind kind, uint64_t rip, uint64_t access, size_t available);

  struct CodeRange {
    uintptr_t low, high;
  };
  std::vector<CodeRange> code_;
  void *registers_ = nullptr;
  void *flash_ = nullptr;
  std::vector<bool> flashValid_;
  bool anyFlashValid_ = false;
  void *altStack_ = nullptr;
  size_t altStackSize_ = 0;
  int oldTsc_ = 0;
  bool armedTsc_ = false;
  std::optional<TrapFault> fault_;
  std::string description_;  // of fault_
  uint64_t traps_ = 0;
};

// The TSC rate CPUID reports on this machine (the kit's .efi algorithm).
uint64_t CpuidTscHz();

// Clears EFLAGS.AC of the running code. Signal handlers start with the
// interrupted code's AC; host code that runs with it set (and may access
// memory misaligned) must clear it first.
void ClearAlignmentCheck();

}  // namespace platform
