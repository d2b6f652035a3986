#include "platform/core/EfiTraps.h"

#include <cpuid.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <ucontext.h>

#include <algorithm>
#include <cstring>

#include "platform/core/PeLoader.h"
#include "platform/core/Platform.h"
#include "platform/core/Text.h"

namespace platform {

namespace {

constexpr uint64_t kFlashChunk = 0x10000;
constexpr size_t kMaxInstruction = 15;
constexpr size_t kAltStackSize = 8u << 20;  // devices run here (signature checks included)
constexpr greg_t kTrapDivide = 0;
constexpr greg_t kTrapBreakpoint = 3;
constexpr greg_t kTrapGeneralProtection = 13;
constexpr greg_t kTrapPageFault = 14;
constexpr greg_t kTrapAlignment = 17;
constexpr uint64_t kInterruptFlag = 1u << 9;
constexpr uint64_t kAlignmentCheckFlag = 1u << 18;

// SIGSEGV carries the seam; the others are the CPU's faults at an instruction.
constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGTRAP, SIGFPE, SIGBUS};

EfiTraps *gSession = nullptr;
struct sigaction gPrevious[NSIG] {};
stack_t gPreviousStack{};

// Not the image's: whoever handled the signal before gets it, else its
// default action.
void Chain(int sig, siginfo_t *info, void *context) {
  const struct sigaction &previous = gPrevious[sig];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(sig);
    return;
  }
  const bool sent = info->si_code <= 0;
  if (sent && previous.sa_handler == SIG_IGN) return;
  signal(sig, SIG_DFL);
  // A fault raises itself again when its instruction runs again; a trap (the
  // instruction is behind it) or a sent signal does not.
  if (sent || sig == SIGTRAP) raise(sig);
}

void OnSignal(int sig, siginfo_t *info, void *context) {
  ClearAlignmentCheck();
  if (gSession != nullptr && gSession->Handle(sig, info, context)) return;
  Chain(sig, info, context);
}

void RestoreHandlers() {
  for (int sig : kSignals) sigaction(sig, &gPrevious[sig], nullptr);
}

// A child must not inherit the trapping counter (it survives exec).
void EnableTscInChild() {
  // Runs in the child after fork. The parent keeps its trap, and without an open session there is
  // nothing to undo.
  if (gSession != nullptr) prctl(PR_SET_TSC, PR_TSC_ENABLE, 0, 0, 0);
}

// rdtsc or rdtscp of host code (the vDSO clock, for one) while the counter
// traps: the real counter, read with the trap briefly off.
bool HostCounter(greg_t *r) {
  const auto *ip = reinterpret_cast<const uint8_t *>(r[REG_RIP]);
  const bool rdtsc = ip[0] == 0x0F && ip[1] == 0x31;
  const bool rdtscp = ip[0] == 0x0F && ip[1] == 0x01 && ip[2] == 0xF9;
  if (!rdtsc && !rdtscp) return false;
  uint32_t low, high, aux = 0;
  // Without this the read below would itself fault inside the handler.
  prctl(PR_SET_TSC, PR_TSC_ENABLE, 0, 0, 0);
  if (rdtscp) {
    __asm__ __volatile__("rdtscp" : "=a"(low), "=d"(high), "=c"(aux));
  } else {
    __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
  }
  // Armed again before returning, so the image's next rdtsc still reaches the virtual clock.
  prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0);
  r[REG_RAX] = low;
  r[REG_RDX] = high;
  if (rdtscp) r[REG_RCX] = aux;
  // The instruction has been carried out here, so execution continues after it: 2 bytes for rdtsc,
  // 3 for rdtscp.
  r[REG_RIP] += rdtscp ? 3 : 2;
  return true;
}

uint32_t WidthMask(uint8_t width) { return width == 1 ? 0xFFu : (width == 2 ? 0xFFFFu : 0xFFFFFFFFu); }

}  // namespace

// Prefixed forms cannot be mistaken for the one-byte ones, as 66 and 40 match no case of the
// switch. Each test checks n before reading, so a form cut off by the end of the code range is
// Unknown: a lone 66 with n = 1 matches nothing.
SeamInstruction DecodeSeamInstruction(const uint8_t *b, size_t n) {
  if (n >= 1) {
    switch (b[0]) {
      case 0xEC: return {SeamForm::PortIn, 1, 1};
      case 0xED: return {SeamForm::PortIn, 4, 1};
      case 0xEE: return {SeamForm::PortOut, 1, 1};
      case 0xEF: return {SeamForm::PortOut, 4, 1};
      case 0xFA: return {SeamForm::DisableInterrupts, 0, 1};
      case 0xFB: return {SeamForm::EnableInterrupts, 0, 1};
      case 0xF4: return {SeamForm::Halt, 0, 1};
      default: break;
    }
  }
  if (n >= 2) {
    if (b[0] == 0x66 && b[1] == 0xED) return {SeamForm::PortIn, 2, 2};
    if (b[0] == 0x66 && b[1] == 0xEF) return {SeamForm::PortOut, 2, 2};
    // 40 is a REX prefix with no bits set, so the CPU would treat the instruction like the plain
    // one. Here it marks the variants that also hand over registers or report the saved flags.
    if (b[0] == 0x40 && b[1] == 0xEE) return {SeamForm::PortOutWithRegisters, 1, 2};
    if (b[0] == 0x40 && b[1] == 0xEF) return {SeamForm::PortOutWithRegisters, 4, 2};
    if (b[0] == 0x40 && b[1] == 0xFA) return {SeamForm::SaveAndDisableInterrupts, 0, 2};
    if (b[0] == 0x8B && b[1] == 0x01) return {SeamForm::MmioRead, 4, 2};
    if (b[0] == 0x89 && b[1] == 0x11) return {SeamForm::MmioWrite, 4, 2};
    if (b[0] == 0x0F && b[1] == 0x31) return {SeamForm::ReadTsc, 0, 2};
  }
  if (n >= 3 && b[0] == 0x66 && b[1] == 0x40 && b[2] == 0xEF) return {SeamForm::PortOutWithRegisters, 2, 3};
  return {};
}

void ClearAlignmentCheck() {
  uint64_t flags;
  __asm__ __volatile__("pushfq; popq %0" : "=r"(flags));
  if ((flags & kAlignmentCheckFlag) == 0) return;
  flags &= ~kAlignmentCheckFlag;
  __asm__ __volatile__("pushq %0; popfq" : : "r"(flags) : "cc");
}

namespace {

const char *KindName(TrapKind kind) {
  switch (kind) {
    case TrapKind::UnknownInstruction: return "unknown instruction";
    case TrapKind::InvalidOpcode: return "invalid opcode";
    case TrapKind::Breakpoint: return "breakpoint";
    case TrapKind::DebugTrap: return "debug trap";
    case TrapKind::DivideError: return "divide error";
    case TrapKind::FloatingPoint: return "floating-point exception";
    case TrapKind::AlignmentCheck: return "alignment check";
    case TrapKind::BusError: return "bus error";
  }
  return "fault";
}

}  // namespace

std::string TrapFault::Describe() const {
  std::string text = std::string(KindName(kind)) + " at " + Hex(address) + ": " + HexBytes(bytes.data(), bytes.size());
  if (accessAddress != 0) text += " (access to " + Hex(accessAddress) + ")";
  return text;
}

// Leaf 0x15 gives the crystal rate in ECX and the ratio EBX/EAX: 24000000 * 216 / 2 = 2592000000.
// The multiplication is done in 64 bits because the product exceeds 32. If a field is zero, leaf
// 0x16 supplies a base frequency in MHz, and failing that a fixed 2.4 GHz is used. maxLeaf is
// checked first because leaves above it carry no defined answer.
uint64_t CpuidTscHz() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(0, 0, eax, ebx, ecx, edx);
  const unsigned maxLeaf = eax;
  if (maxLeaf >= 0x15) {
    __cpuid_count(0x15, 0, eax, ebx, ecx, edx);
    if (eax != 0 && ebx != 0 && ecx != 0) return uint64_t(ecx) * ebx / eax;
  }
  if (maxLeaf >= 0x16) {
    __cpuid_count(0x16, 0, eax, ebx, ecx, edx);
    if ((eax & 0xFFFF) != 0) return uint64_t(eax & 0xFFFF) * 1000000ull;
  }
  return 2400000000ull;
}

std::unique_ptr<EfiTraps> EfiTraps::Open(Platform &platform, std::string &error) {
  if (gSession != nullptr) {
    error = "another .efi boot is running in this process";
    return nullptr;
  }
  std::unique_ptr<EfiTraps> s(new EfiTraps());
  auto reserve = [&error](uint64_t base, uint64_t size, int protection) -> void * {
    void *at = mmap(reinterpret_cast<void *>(base), size, protection,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == MAP_FAILED || at != reinterpret_cast<void *>(base)) {
      error = "cannot map physical range " + Hex(base) + "-" + Hex(base + size - 1) + ": " +
              (at == MAP_FAILED ? std::strerror(errno) : "mapped elsewhere");
      if (at != MAP_FAILED) munmap(at, size);
      return nullptr;
    }
    return at;
  };
  s->registers_ = reserve(kRegisterBase, kFlashBase - kRegisterBase, PROT_NONE);
  if (s->registers_ == nullptr) return nullptr;
  s->flash_ = reserve(kFlashBase, kFlashSize, PROT_NONE);
  if (s->flash_ == nullptr) return nullptr;
  s->flashValid_.assign(kFlashSize / kFlashChunk, false);

  s->altStackSize_ = kAltStackSize;
  s->altStack_ =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (s->altStack_ == MAP_FAILED) {
    s->altStack_ = nullptr;
    error = "cannot map the trap handler's stack";
    return nullptr;
  }
  stack_t stack{};
  stack.ss_sp = s->altStack_;
  stack.ss_size = kAltStackSize;
  sigaltstack(&stack, &gPreviousStack);

  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  // NODEFER: a device may end the boot from inside the handler (longjmp out
  // of it), and the next boot's traps must still be delivered.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaction(sig, &action, &gPrevious[sig]);

  static const bool atfork = [] { return pthread_atfork(nullptr, nullptr, EnableTscInChild) == 0; }();
  (void)atfork;
  prctl(PR_GET_TSC, &s->oldTsc_, 0, 0, 0);
  s->armedTsc_ = prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0) == 0;
  if (!s->armedTsc_) {
    error = "cannot make the time-stamp counter trap: " + std::string(std::strerror(errno));
    RestoreHandlers();
    sigaltstack(&gPreviousStack, nullptr);
    return nullptr;
  }
  platform.Time().SetTscHz(CpuidTscHz());
  gSession = s.get();
  return s;
}

EfiTraps::~EfiTraps() {
  if (gSession == this) {
    gSession = nullptr;
    if (armedTsc_) prctl(PR_SET_TSC, oldTsc_ == 0 ? PR_TSC_ENABLE : oldTsc_, 0, 0, 0);
    RestoreHandlers();
    sigaltstack(&gPreviousStack, nullptr);
  }
  if (altStack_ != nullptr) munmap(altStack_, altStackSize_);
  if (flash_ != nullptr) munmap(flash_, kFlashSize);
  if (registers_ != nullptr) munmap(registers_, kFlashBase - kRegisterBase);
}

// Only executable sections are recorded, as half-open ranges. A fault at an address in a data
// section is therefore treated as host code.
void EfiTraps::AddImage(const PeImage &image) {
  for (const PeImage::Section &s : image.Sections())
    if ((s.protection & PROT_EXEC) != 0) code_.push_back({s.address, s.address + s.size});
}

void EfiTraps::Invalidate() {
  // This runs after each port and MMIO access, so the early return saves a system call when no
  // chunk has been filled.
  if (!anyFlashValid_) return;
  // Removing access makes the next touch fault, which leads back to RefreshFlash.
  mprotect(flash_, kFlashSize, PROT_NONE);
  std::fill(flashValid_.begin(), flashValid_.end(), false);
  anyFlashValid_ = false;
}

// available is capped at the end of the range, so decoding and fault reports never read past it: 3
// bytes before r.high it is 3 instead of 15.
bool EfiTraps::InCode(uintptr_t address, size_t *available) const {
  for (const CodeRange &r : code_) {
    if (address >= r.low && address < r.high) {
      *available = std::min<size_t>(kMaxInstruction, r.high - address);
      return true;
    }
  }
  return false;
}

// A touch of a stale chunk of the flash decode: fill it from the device's
// window. With none behind it, a plain load (an image reading through its
// identity-mapped PhysicalWindow) reads what an undecoded range reads on a
// board, all ones; the seam's MMIO forms still go to the device.
bool EfiTraps::RefreshFlash(uint64_t address, bool plainLoad) {
  if (address < kFlashBase || address - kFlashBase >= kFlashSize) return false;
  // Address 0xFF012345 is in chunk 1, which starts at 0xFF010000.
  const size_t chunk = (address - kFlashBase) / kFlashChunk;
  // A fault on a filled chunk is not a stale read but, for instance, a store to the read-only
  // page; filling it again would repeat the fault forever.
  if (flashValid_[chunk]) return false;
  const uint64_t base = kFlashBase + chunk * kFlashChunk;
  const void *source = Platform::Current().Phys().Window(base, kFlashChunk);
  if (source == nullptr && !plainLoad) return false;
  auto *target = reinterpret_cast<void *>(base);
  mprotect(target, kFlashChunk, PROT_READ | PROT_WRITE);
  if (source != nullptr) {
    std::memcpy(target, source, kFlashChunk);
  } else {
    std::memset(target, 0xFF, kFlashChunk);
  }
  // Read-only, so that stores keep faulting and reach the device instead of changing the copy.
  mprotect(target, kFlashChunk, PROT_READ);
  flashValid_[chunk] = true;
  anyFlashValid_ = true;
  return true;
}

// Nothing with a destructor may live in this frame: the boot ends with a
// longjmp out of it.
void EfiTraps::EndWithFault(TrapKind kind, uint64_t rip, uint64_t access, size_t available) {
  fault_.emplace();
  fault_->kind = kind;
  fault_->address = rip;
  fault_->accessAddress = access;
  const auto *bytes = reinterpret_cast<const uint8_t *>(rip);
  fault_->bytes.assign(bytes, bytes + available);
  description_ = fault_->Describe();
  Platform::Current().EndBootWithFault(description_);
}

bool EfiTraps::Handle(int signal, void *info, void *context) {
  return signal == SIGSEGV ? HandleSeam(info, context) : HandleCpuFault(signal, info, context);
}

// A fault the CPU raised at an instruction of the image ends the boot. int3
// is a trap: RIP is past it, so the instruction is found behind.
bool EfiTraps::HandleCpuFault(int signal, void *infoPointer, void *context) {
  auto *info = static_cast<siginfo_t *>(infoPointer);
  if (info->si_code <= 0) return false;  // sent, not raised by an instruction
  const greg_t *r = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  const greg_t trap = r[REG_TRAPNO];
  auto at = static_cast<uintptr_t>(r[REG_RIP]);
  uint64_t access = 0;
  TrapKind kind = TrapKind::InvalidOpcode;
  switch (signal) {
    case SIGILL: break;
    case SIGTRAP: kind = trap == kTrapBreakpoint ? TrapKind::Breakpoint : TrapKind::DebugTrap; break;
    case SIGFPE: kind = trap == kTrapDivide ? TrapKind::DivideError : TrapKind::FloatingPoint; break;
    case SIGBUS:
      kind = trap == kTrapAlignment ? TrapKind::AlignmentCheck : TrapKind::BusError;
      if (kind == TrapKind::BusError) access = reinterpret_cast<uint64_t>(info->si_addr);
      break;
    default: return false;
  }
  size_t available = 0;
  if (kind == TrapKind::Breakpoint) {
    const auto *b = reinterpret_cast<const uint8_t *>(at);
    if (InCode(at - 1, &available) && b[-1] == 0xCC) {
      at -= 1;
    } else if (InCode(at - 2, &available) && b[-2] == 0xCD && b[-1] == 0x03) {
      at -= 2;
    }
  }
  if (!InCode(at, &available)) return false;
  EndWithFault(kind, at, access, available);
}

bool EfiTraps::HandleSeam(void *infoPointer, void *context) {
  auto *info = static_cast<siginfo_t *>(infoPointer);
  greg_t *r = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  const greg_t trap = r[REG_TRAPNO];
  const auto access = reinterpret_cast<uint64_t>(info->si_addr);
  const auto rip = static_cast<uintptr_t>(r[REG_RIP]);
  size_t available = 0;
  const bool inCode = InCode(rip, &available);
  const SeamInstruction insn =
      inCode ? DecodeSeamInstruction(reinterpret_cast<const uint8_t *>(rip), available) : SeamInstruction{};
  const bool memoryForm = insn.form == SeamForm::MmioRead || insn.form == SeamForm::MmioWrite;
  // PF_WRITE in the error code: a store never reads the fill.
  const bool plainLoad = inCode && !memoryForm && (r[REG_ERR] & 2) == 0;
  if (trap == kTrapPageFault && RefreshFlash(access, plainLoad)) return true;
  if (!inCode) return trap == kTrapGeneralProtection && HostCounter(r);

  ++traps_;
  // The kernel tells which kind of fault it was; a form that could not have
  // raised it is not the seam's.
  const bool consistent = memoryForm ? (trap == kTrapPageFault && access == static_cast<uint64_t>(r[REG_RCX]))
                                     : trap == kTrapGeneralProtection;
  if (insn.form == SeamForm::Unknown || !consistent) {
    EndWithFault(TrapKind::UnknownInstruction, rip, trap == kTrapPageFault ? access : 0, available);
  }

  Emulate(&insn, r, access);
  r[REG_RIP] += insn.length;
  return true;
}

// What a seam instruction does, on the modelled devices: its results go to
// the registers of the interrupted context.
void EfiTraps::Emulate(const void *instruction, void *registers, uint64_t access) {
  const SeamInstruction &insn = *static_cast<const SeamInstruction *>(instruction);
  greg_t *r = static_cast<greg_t *>(registers);
  Platform &p = Platform::Current();
  const auto port = static_cast<uint16_t>(r[REG_RDX]);
  const auto rax = static_cast<uint64_t>(r[REG_RAX]);
  switch (insn.form) {
    case SeamForm::PortIn: {
      const uint32_t value = p.Io().Read(port, insn.width);
      const uint64_t mask = WidthMask(insn.width);
      // in al / in ax keep the rest of RAX; in eax zero-extends.
      r[REG_RAX] = static_cast<greg_t>(insn.width == 4 ? uint64_t{value} : (rax & ~mask) | (value & mask));
      Invalidate();
      break;
    }
    case SeamForm::PortOut:
      p.Io().Write(port, insn.width, static_cast<uint32_t>(rax) & WidthMask(insn.width), nullptr);
      Invalidate();
      break;
    case SeamForm::PortOutWithRegisters: {
      SEAM_REGISTERS regs{};
      regs.Eax = static_cast<uint32_t>(rax);
      regs.Ebx = static_cast<uint32_t>(r[REG_RBX]);
      regs.Ecx = static_cast<uint32_t>(r[REG_RCX]);
      regs.Edx = static_cast<uint32_t>(r[REG_RDX]);
      regs.Esi = static_cast<uint32_t>(r[REG_RSI]);
      regs.Edi = static_cast<uint32_t>(r[REG_RDI]);
      regs.Ebp = static_cast<uint32_t>(r[REG_RBP]);
      p.Io().Write(port, insn.width, static_cast<uint32_t>(rax) & WidthMask(insn.width), &regs);
      Invalidate();
      break;
    }
    case SeamForm::MmioRead:
      r[REG_RAX] = static_cast<greg_t>(uint64_t{p.Phys().Read32(access)});
      Invalidate();
      break;
    case SeamForm::MmioWrite:
      p.Phys().Write32(access, static_cast<uint32_t>(r[REG_RDX]));
      Invalidate();
      break;
    case SeamForm::ReadTsc: {
      const uint64_t tsc = p.Time().ReadTsc();
      r[REG_RAX] = static_cast<greg_t>(tsc & 0xFFFFFFFFu);
      r[REG_RDX] = static_cast<greg_t>(tsc >> 32);
      break;
    }
    case SeamForm::DisableInterrupts: p.SetInterruptsEnabled(false); break;
    case SeamForm::EnableInterrupts: p.SetInterruptsEnabled(true); break;
    case SeamForm::SaveAndDisableInterrupts:
      // User mode always reads IF set; the flags the routine saved get the model's.
      r[REG_RAX] = static_cast<greg_t>((rax & ~kInterruptFlag) | (p.InterruptsEnabled() ? kInterruptFlag : 0));
      p.SetInterruptsEnabled(false);
      break;
    case SeamForm::Halt: p.EndBoot(BootResult::Kind::Halt);
    case SeamForm::Unknown: break;
  }
}

}  // namespace platform
