// Privileged instructions of an image, trapped in user mode: each seam form
// reaches the bus, clock or interrupt flag and the image resumes after it;
// anything else ends the boot with a fault that names it, and the process
// goes on.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "EfiFixture.h"
#include "platform/core/Text.h"
#include "support/BootTimeout.h"
#include "support/CaseName.h"

namespace efitest {
namespace {

using fwtest::PrintTo;

using platform::EfiTraps;

class PortDevice : public platform::IoDevice {
 public:
  uint32_t IoRead(uint16_t, uint8_t) override { return 0xA5A5A5A5u; }
  void IoWrite(uint16_t, uint8_t, uint32_t, const SEAM_REGISTERS *) override {}
};

struct PortCase {
  std::string name;
  Code code;
  bool write;
  uint16_t port;
  uint8_t width;
  uint32_t value;  // on the bus
  bool hasRegisters;
  uint64_t entryStatus;  // RAX after the instruction
};

class PortFormTest : public EfiBootTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortFormTest, ReachesTheBusAndResumes) {
  const PortCase &c = GetParam();
  PortDevice device;
  platform->Io().Claim(0x60, 4, &device);
  const platform::LoadedDriver run = Run(c.code);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.entryStatus, c.entryStatus);
  const auto &log = platform->Io().Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].write, c.write);
  EXPECT_EQ(log[0].port, c.port);
  EXPECT_EQ(log[0].width, c.width);
  EXPECT_EQ(log[0].value, c.value);
  EXPECT_EQ(log[0].hasRegisters, c.hasRegisters);
  if (c.hasRegisters) {
    EXPECT_EQ(log[0].registers.Ebx, 0xD00Du);
    EXPECT_EQ(log[0].registers.Edx & 0xFFFF, c.port);
  }
}

const Code kIn8{0xEC}, kIn16{0x66, 0xED}, kIn32{0xED}, kOut8{0xEE}, kOut16{0x66, 0xEF}, kOut32{0xEF};
const Code kOutRegs8{0x40, 0xEE}, kOutRegs16{0x66, 0x40, 0xEF}, kOutRegs32{0x40, 0xEF};

Code PortCode(const Code &insn) { return MovEax(0x11223344) + MovEdx(0x61) + insn + kRet; }
// RBX is callee-saved: the snippet keeps it as a driver would.
Code RegsCode(const Code &insn) {
  return kPushRbx + MovEbx(0xD00D) + MovEax(0x11223344) + MovEdx(0x61) + insn + kPopRbx + kRet;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PortFormTest,
    ::testing::Values(PortCase{"In8KeepsTheRestOfRax", PortCode(kIn8), false, 0x61, 1, 0xA5, false, 0x112233A5},
                      PortCase{"In16KeepsTheRestOfRax", PortCode(kIn16), false, 0x61, 2, 0xA5A5, false, 0x1122A5A5},
                      PortCase{"In32", PortCode(kIn32), false, 0x61, 4, 0xA5A5A5A5u, false, 0xA5A5A5A5u},
                      PortCase{"Out8", PortCode(kOut8), true, 0x61, 1, 0x44, false, 0x11223344},
                      PortCase{"Out16", PortCode(kOut16), true, 0x61, 2, 0x3344, false, 0x11223344},
                      PortCase{"Out32", PortCode(kOut32), true, 0x61, 4, 0x11223344, false, 0x11223344},
                      PortCase{"Out8WithRegisters", RegsCode(kOutRegs8), true, 0x61, 1, 0x44, true, 0x11223344},
                      PortCase{"Out16WithRegisters", RegsCode(kOutRegs16), true, 0x61, 2, 0x3344, true, 0x11223344},
                      PortCase{"Out32WithRegisters", RegsCode(kOutRegs32), true, 0x61, 4, 0x11223344, true,
                               0x11223344}),
    fwtest::CaseName());

class RegisterPage : public platform::MmioDevice {
 public:
  uint32_t MmioRead32(uint64_t offset) override { return 0xABC00000u | static_cast<uint32_t>(offset); }
  void MmioWrite32(uint64_t offset, uint32_t value) override { writes.emplace_back(offset, value); }
  std::vector<std::pair<uint64_t, uint32_t>> writes;
};

TEST_F(EfiBootTest, MmioFormsOnRegisterPagesReachTheDevice) {
  RegisterPage page;
  constexpr uint64_t kBase = EfiTraps::kRegisterBase + 0x1000;
  platform->Phys().Claim(kBase, 0x1000, &page);
  const auto read = Run(MovRcx(kBase + 0x24) + Code{0x8B, 0x01} + kRet);
  ASSERT_TRUE(read.started) << read.error;
  EXPECT_EQ(read.entryStatus, 0xABC00024u);
  const auto write = Run(MovRcx(kBase + 0x30) + MovEdx(0x5555AAAA) + Code{0x89, 0x11} + MovEax(7) + kRet);
  ASSERT_TRUE(write.started) << write.error;
  EXPECT_EQ(write.entryStatus, 7u);
  EXPECT_EQ(page.writes, (std::vector<std::pair<uint64_t, uint32_t>>{{0x30, 0x5555AAAA}}));
}

TEST_F(EfiBootTest, TimeStampCounterAnswersFromTheVirtualClock) {
  platform->Time().AdvanceNs(123'000'000'000ull);  // far from any real counter reading
  // rdtsc; shl rdx, 32; or rax, rdx
  const auto run = Run(Code{0x0F, 0x31, 0x48, 0xC1, 0xE2, 0x20, 0x48, 0x09, 0xD0} + kRet);
  ASSERT_TRUE(run.started) << run.error;
  const uint64_t after = platform->Time().ReadTsc();
  EXPECT_LT(run.entryStatus, after);
  EXPECT_LT(after - run.entryStatus, platform->Time().TscHz() / 1'000'000) << "more than a microsecond apart";
  // The host's own clock keeps working while the counter traps.
  const auto t0 = std::chrono::steady_clock::now();
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_GE(t1, t0);
}

TEST_F(EfiBootTest, InterruptFormsKeepTheModelsFlag) {
  // pushfq; pop rax; rex cli; shr eax, 9; and eax, 1
  const Code save{0x9C, 0x58, 0x40, 0xFA, 0xC1, 0xE8, 0x09, 0x83, 0xE0, 0x01, 0xC3};
  platform->SetInterruptsEnabled(true);
  auto run = Run(save);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.entryStatus, 1u);
  EXPECT_FALSE(platform->InterruptsEnabled());
  run = Run(save);  // user mode always reads IF set; the model's flag is what counts
  EXPECT_EQ(run.entryStatus, 0u);
  run = Run(Code{0xFB} + kRet);
  EXPECT_TRUE(platform->InterruptsEnabled());
  run = Run(Code{0xFA} + kRet);
  EXPECT_FALSE(platform->InterruptsEnabled());
}

// A flash decode whose contents change when port 0x90 is written.
class ChangingFlash : public platform::MmioDevice, public platform::IoDevice {
 public:
  ChangingFlash() : bytes(EfiTraps::kFlashSize, 0x11) {}
  uint32_t MmioRead32(uint64_t offset) override { return 0; }
  void MmioWrite32(uint64_t offset, uint32_t value) override { ++decodeWrites; }
  void *Window(uint64_t offset, uint64_t length) override { return bytes.data() + offset; }
  uint32_t IoRead(uint16_t, uint8_t) override { return 0; }
  void IoWrite(uint16_t, uint8_t, uint32_t, const SEAM_REGISTERS *) override { bytes[0x10] += 1; }
  std::vector<uint8_t> bytes;
  int decodeWrites = 0;
};

TEST_F(EfiBootTest, FlashDecodeIsMemoryReReadAfterTheModelRan) {
  ChangingFlash flash;
  platform->Phys().Claim(EfiTraps::kFlashBase, EfiTraps::kFlashSize, &flash);
  platform->Io().Claim(0x90, 1, &flash);
  // mov r8, [rcx]; out 0x90; mov rax, [rcx]; sub rax, r8  (plain loads, not seam forms)
  const Code code = MovRcx(EfiTraps::kFlashBase + 0x10) + Code{0x4C, 0x8B, 0x01} + MovEdx(0x90) + Code{0xEE} +
                    Code{0x48, 0x8B, 0x01, 0x4C, 0x29, 0xC0} + kRet;
  const auto run = Run(code);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.entryStatus, 1u);
  // The seam's MMIO write to the read-only decode reaches the device.
  const auto write = Run(MovRcx(EfiTraps::kFlashBase + 0x100) + MovEdx(1) + Code{0x89, 0x11} + kRet);
  ASSERT_TRUE(write.started) << write.error;
  EXPECT_EQ(flash.decodeWrites, 1);
}

// A board whose flash is not decoded: an image reading through its
// identity-mapped window reads all ones, as on hardware, where the host build's
// window request fails; a store there is not a read and still faults.
TEST_F(EfiBootTest, UndecodedFlashReadsAllOnes) {
  const uint64_t at = EfiTraps::kFlashBase + 0xE60010;
  const auto run = Run(MovRcx(at) + Code{0x48, 0x8B, 0x01} + kRet);  // mov rax, [rcx]
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.entryStatus, ~uint64_t{0});
  bool recorded = false;
  for (const platform::UnclaimedAccess &a : platform->Phys().Unclaimed())
    recorded |= a.kind == platform::UnclaimedAccess::Kind::Window && a.address <= at && at < a.address + a.width;
  EXPECT_TRUE(recorded) << "the model saw the read of an undecoded range";
  const auto store = Run(MovRcx(at) + Code{0x48, 0x89, 0x01} + kRet);  // mov [rcx], rax
  EXPECT_FALSE(store.started);
  EXPECT_EQ(platform->Result().kind, platform::BootResult::Kind::Fault);
}

struct FaultCase {
  std::string name;
  Code before;  // runs first
  Code faulting;
  uint64_t accessAddress;
};

class UnknownFormTest : public EfiBootTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UnknownFormTest, EndsTheBootWithAFaultNamingAddressAndBytes) {
  const FaultCase &c = GetParam();
  const auto run = Run(c.before + c.faulting + kRet);
  EXPECT_FALSE(run.started);
  EXPECT_TRUE(platform->Ended());
  ASSERT_TRUE(Traps().Fault().has_value());
  const platform::TrapFault &fault = *Traps().Fault();
  const uint64_t at = CodeStart() + c.before.size();
  EXPECT_EQ(fault.address, at);
  EXPECT_EQ(fault.accessAddress, c.accessAddress);
  ASSERT_GE(fault.bytes.size(), c.faulting.size());
  EXPECT_TRUE(std::equal(c.faulting.begin(), c.faulting.end(), fault.bytes.begin()));
  EXPECT_NE(run.error.find(platform::Hex(at)), std::string::npos) << run.error;
  EXPECT_NE(run.error.find(platform::HexBytes(c.faulting.data(), c.faulting.size())), std::string::npos) << run.error;
  // The boot ended as a fault, not as a halt, and says the same.
  EXPECT_EQ(platform->Result().kind, platform::BootResult::Kind::Fault);
  EXPECT_EQ(platform->Result().fault, fault.Describe());
  EXPECT_EQ(run.error, fault.Describe());
  // Nothing more of this boot runs.
  EXPECT_FALSE(platform->LoadEfiImage("Snippet.efi", CodeImage(kRet)).started);
}

INSTANTIATE_TEST_SUITE_P(Forms, UnknownFormTest,
                         ::testing::Values(FaultCase{"Wrmsr", {}, {0x0F, 0x30}, 0},
                                           FaultCase{"MovToCr0", {}, {0x0F, 0x22, 0xC0}, 0},
                                           FaultCase{"ImmediatePortForm", {}, {0xE6, 0x80}, 0},
                                           FaultCase{"WideLoadOfARegisterPage",
                                                     MovRcx(EfiTraps::kRegisterBase),
                                                     {0x48, 0x8B, 0x01},
                                                     EfiTraps::kRegisterBase},
                                           FaultCase{"LoadThroughAnotherRegister",
                                                     Code{0x48, 0xBA} + Imm(EfiTraps::kRegisterBase + 8, 8),
                                                     {0x8B, 0x02},
                                                     EfiTraps::kRegisterBase + 8}),
                         fwtest::CaseName());

TEST_F(EfiBootTest, TheProcessSurvivesAFaultedBootAndBootsAgain) {
  EXPECT_FALSE(Run(Code{0x0F, 0x30} + kRet).started);
  TearDown();
  SetUp();
  const auto run = Run(MovEax(42) + kRet);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.entryStatus, 42u);
  EXPECT_FALSE(Traps().Fault().has_value());
}

// What the CPU itself raises at an instruction of the image's code (no seam
// form explains it): the boot ends with the fault named, at the instruction,
// with its bytes, and the process boots again.
struct ImageFaultCase {
  std::string name;
  Code before;  // runs first
  Code faulting;
  std::string named;  // starts the description
};

class ImageFaultTest : public EfiBootTest {
 protected:
  void ExpectNamedFault(const platform::LoadedDriver &run, size_t offset, const Code &faulting,
                        const std::string &named, uint64_t accessAddress) {
    EXPECT_FALSE(run.started);
    ASSERT_TRUE(platform->Ended());
    EXPECT_EQ(platform->Result().kind, platform::BootResult::Kind::Fault);
    ASSERT_TRUE(Traps().Fault().has_value()) << run.error;
    const platform::TrapFault &fault = *Traps().Fault();
    const uint64_t at = CodeStart() + offset;
    EXPECT_EQ(fault.address, at);
    EXPECT_EQ(fault.accessAddress, accessAddress);
    ASSERT_GE(fault.bytes.size(), faulting.size());
    EXPECT_TRUE(std::equal(faulting.begin(), faulting.end(), fault.bytes.begin()));
    const std::string expected =
        named + " at " + platform::Hex(at) + ": " + platform::HexBytes(fault.bytes.data(), fault.bytes.size());
    EXPECT_EQ(run.error.substr(0, expected.size()), expected) << run.error;
    EXPECT_EQ(platform->Result().fault, run.error);
    // The process goes on: a new boot in it runs images again.
    TearDown();
    SetUp();
    const auto next = Run(MovEax(42) + kRet);
    ASSERT_TRUE(next.started) << next.error;
    EXPECT_EQ(next.entryStatus, 42u);
  }
};

class CpuFaultTest : public ImageFaultTest, public ::testing::WithParamInterface<ImageFaultCase> {};

TEST_P(CpuFaultTest, EndsTheBootWithTheFaultNamed) {
  const ImageFaultCase &c = GetParam();
  const auto run = Run(c.before + c.faulting + kRet);
  ExpectNamedFault(run, c.before.size(), c.faulting, c.named, 0);
}

// pushfq; or dword [rsp], EFLAGS.AC; popfq; mov rcx, rsp
const Code kSetAlignmentCheck{0x9C, 0x81, 0x0C, 0x24, 0x00, 0x00, 0x04, 0x00, 0x9D, 0x48, 0x89, 0xE1};
const Code kZeroEcx{0x31, 0xC9};
const Code kMovEcx1{0xB9, 0x01, 0x00, 0x00, 0x00};
const Code kDivEcx{0xF7, 0xF1};

INSTANTIATE_TEST_SUITE_P(
    Faults, CpuFaultTest,
    ::testing::Values(
        ImageFaultCase{"Ud2", {}, {0x0F, 0x0B}, "invalid opcode"}, ImageFaultCase{"Int3", {}, {0xCC}, "breakpoint"},
        ImageFaultCase{"Int3InTwoBytes", MovEax(1), {0xCD, 0x03}, "breakpoint"},
        ImageFaultCase{"DivideByZero", kZeroEcx, kDivEcx, "divide error"},
        ImageFaultCase{"QuotientTooLarge", MovEdx(2) + kMovEcx1, kDivEcx, "divide error"},
        // The image's EFLAGS.AC stays its own: the host code that
        // ends the boot must not inherit it.
        ImageFaultCase{"MisalignedLoadWithAlignmentCheck", kSetAlignmentCheck, {0x8B, 0x41, 0x01}, "alignment check"}),
    fwtest::CaseName());

// A load from the page of a file mapping past the file's end: SIGBUS with the
// address that was touched.
TEST_F(ImageFaultTest, BusErrorPastTheEndOfAFileMapping) {
  const int fd = memfd_create("short-file", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0x1000), 0);
  void *map = mmap(nullptr, 0x2000, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  const uint64_t past = reinterpret_cast<uint64_t>(map) + 0x1010;
  const Code before = MovRcx(past);
  const Code load{0x48, 0x8B, 0x01};  // mov rax, [rcx]
  const auto run = Run(before + load + kRet);
  munmap(map, 0x2000);
  ExpectNamedFault(run, before.size(), load, "bus error", past);
}

// A fault of host code while a session is open is not an image's: it keeps
// its signal and its default action.
struct HostFaultCase {
  std::string name;
  void (*fault)();
  int signal;
};

class HostFaultDeathTest : public ::testing::TestWithParam<HostFaultCase> {};

TEST_P(HostFaultDeathTest, KeepsItsSignal) {
  if (!FW_RUN_EFI_IMAGES) GTEST_SKIP() << "no .efi build configured, or a sanitizer build";
  const HostFaultCase &c = GetParam();
  EXPECT_EXIT(
      {
        platform::Platform p;
        if (!p.LoadEfiImage("Snippet.efi", CodeImage(MovEax(0) + kRet)).started) std::exit(3);
        c.fault();
      },
      ::testing::KilledBySignal(c.signal), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, HostFaultDeathTest,
                         ::testing::Values(HostFaultCase{"Ud2", [] { __builtin_trap(); }, SIGILL},
                                           HostFaultCase{"Int3", [] { __asm__ volatile("int3"); }, SIGTRAP},
                                           HostFaultCase{"SentBusError", [] { raise(SIGBUS); }, SIGBUS},
                                           HostFaultCase{"SentFloatingPointSignal", [] { raise(SIGFPE); }, SIGFPE}),
                         fwtest::CaseName());

// An image that never returns: the boot's CPU time runs out and the boot
// ends with a fault naming the instruction of the loop it was at.
struct LoopCase {
  std::string name;
  Code before;  // runs once
  Code loop;    // jumps back to its own start
};

class EfiLoopTest : public EfiBootTest, public ::testing::WithParamInterface<LoopCase> {
 protected:
  void SetUp() override {
    budget_.emplace(std::chrono::milliseconds(200));
    EfiBootTest::SetUp();
  }
  void TearDown() override {
    EfiBootTest::TearDown();
    budget_.reset();
  }
  std::optional<fwtest::BootTimeoutScope> budget_;
};

TEST_P(EfiLoopTest, EndsWhenTheBootsTimeIsSpent) {
  const LoopCase &c = GetParam();
  const auto run = Run(c.before + c.loop);
  EXPECT_FALSE(run.started);
  ASSERT_TRUE(platform->Ended());
  EXPECT_EQ(platform->Result().kind, platform::BootResult::Kind::Fault);
  EXPECT_EQ(run.error, platform->Result().fault);
  EXPECT_FALSE(Traps().Fault().has_value()) << "not a trap of an instruction";
  const std::optional<fwtest::TimeoutPlace> place = fwtest::ParseTimeout(run.error);
  ASSERT_TRUE(place.has_value()) << run.error;
  const uint64_t loopStart = CodeStart() + c.before.size();
  EXPECT_GE(place->rip, loopStart) << run.error;
  EXPECT_LT(place->rip, loopStart + c.loop.size()) << run.error;
  EXPECT_EQ(place->image, "Snippet");
  EXPECT_EQ(place->offset, place->rip - platform->Images().back().base);  // the RVA
  // The host code after it runs with its own flags, and the process boots again.
  TearDown();
  SetUp();
  const auto next = Run(MovEax(42) + kRet);
  ASSERT_TRUE(next.started) << next.error;
  EXPECT_EQ(next.entryStatus, 42u);
}

INSTANTIATE_TEST_SUITE_P(Loops, EfiLoopTest,
                         ::testing::Values(LoopCase{"JumpToItself", {}, {0xEB, 0xFE}},
                                           // Each turn traps to a device: most time is the model's.
                                           LoopCase{"PollingAPort", MovEdx(0x80), {0xEC, 0xEB, 0xFD}},
                                           LoopCase{"ReadingTheCounter", {}, {0x0F, 0x31, 0xEB, 0xFC}},
                                           LoopCase{"WithAlignmentCheckSet", kSetAlignmentCheck, {0xEB, 0xFE}}),
                         fwtest::CaseName());

TEST_F(EfiBootTest, DeadLoopEndsTheBootAsAHalt) {
  const auto run = Run(Code{0xF4, 0xEB, 0xFD});  // hlt; jmp back
  EXPECT_FALSE(run.started);
  EXPECT_TRUE(platform->Ended());
  EXPECT_EQ(platform->Result().kind, platform::BootResult::Kind::Halt);
  EXPECT_TRUE(platform->Result().fault.empty());
  EXPECT_FALSE(Traps().Fault().has_value());
}

TEST_F(EfiBootTest, APhysicalRangeThatCannotBeMappedStopsTheBoot) {
  void *taken = mmap(reinterpret_cast<void *>(EfiTraps::kRegisterBase + 0x2000), 0x1000, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_NE(taken, MAP_FAILED);
  const auto run = Run(MovEax(1) + kRet);
  munmap(taken, 0x1000);
  EXPECT_FALSE(run.started);
  EXPECT_NE(run.error.find("cannot map physical range " + platform::Hex(EfiTraps::kRegisterBase)), std::string::npos)
      << run.error;
}

}  // namespace
}  // namespace efitest
