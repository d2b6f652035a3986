// The .efi backend of the hardware seam, read back from its object: every
// function keeps the registers the Microsoft x64 convention makes
// callee-saved, each port accessor uses the instruction of its width, the
// software-SMI write loads the register image from the right offsets, and
// every instruction that traps in the platform model is one of the forms the
// model decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EfiObjects.h"
#include "platform/core/EfiTraps.h"

namespace {

// Turns the disassembly of one object file into a map from symbol to instruction list, then checks
// those lists as text and as raw bytes. The fixture runs the disassembler and parses its output
// before each test, and the tests look functions up by name or go through the whole map. Small
// classifiers decide which callee-saved register an instruction overwrites and whether it traps.
// Nothing from the object is executed, so the checks follow the order of the listing, not the
// order in which branches would run.
struct Insn {
  std::vector<uint8_t> bytes;  // empty in a listing without raw bytes
  std::string mnemonic;
  std::vector<std::string> operands;  // AT&T order: the destination is last
  std::string text;
};

using Functions = std::map<std::string, std::vector<Insn>>;

std::string Trim(const std::string &s) {
  const size_t first = s.find_first_not_of(" \t");
  // Blank input returns here, so the search for the last character below always finds one.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Splits "4(%r9), %ebx" at the commas outside parentheses.
std::vector<std::string> SplitOperands(const std::string &text) {
  std::vector<std::string> out;
  std::string current;
  // Commas inside a memory operand belong to it: "(%rax,%rcx,8), %rdx" splits into "(%rax,%rcx,8)"
  // and "%rdx".
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(Trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  // A blank remainder is dropped, so empty text gives no operands rather than one empty operand.
  if (!Trim(current).empty()) out.push_back(Trim(current));
  return out;
}

// Functions of an llvm-objdump -d --no-show-raw-insn listing.
Functions Parse(const std::string &listing) {
  Functions functions;
  std::vector<Insn> *current = nullptr;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    const size_t open = line.find(" <");
    // A function header starts in the first column and ends in a colon, while instruction lines
    // are indented. In "0000000000000000 <KitReadTsc>:" the marker is at 16 and the line has 30
    // characters, so the name is the 10 characters from 18 on.
    if (open != std::string::npos && !line.empty() && line.back() == ':' && line[0] != ' ') {
      const std::string name = line.substr(open + 2, line.size() - open - 4);
      // Map elements stay where they are when others are inserted, so this pointer remains valid
      // until the next header replaces it.
      current = &functions[name];
      continue;
    }
    const size_t colon = line.find(':');
    if (current == nullptr || colon == std::string::npos || line.empty() || line[0] != ' ') continue;
    std::string body = line.substr(colon + 1);
    std::vector<uint8_t> bytes;
    // Raw bytes stand between the address and the first tab: " 9c \tpushfq" gives the byte 0x9C
    // and leaves "pushfq". When only blanks precede the tab, the byte list stays empty.
    if (const size_t tab = body.find('\t'); tab != std::string::npos) {
      std::istringstream hex(body.substr(0, tab));
      std::string pair;
      while (hex >> pair) bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
      body = body.substr(tab + 1);
    }
    // The disassembler's own annotations follow a '#'. Left in place, they would become part of
    // the last operand and break exact comparisons.
    if (const size_t comment = body.find('#'); comment != std::string::npos) body = body.substr(0, comment);
    body = Trim(body);
    if (body.empty()) continue;
    // An instruction without operands has no gap; the whole body is then the mnemonic and the
    // operand list stays empty.
    const size_t gap = body.find_first_of(" \t");
    Insn insn;
    insn.bytes = bytes;
    insn.mnemonic = body.substr(0, gap);
    if (gap != std::string::npos) insn.operands = SplitOperands(Trim(body.substr(gap)));
    insn.text = body;
    current->push_back(insn);
  }
  return functions;
}

// The 64-bit register a register operand belongs to ("" when it is none of
// the callee-saved ones).
std::string CalleeSavedFamily(const std::string &operand) {
  // Built once, on the first call. The first name in each group is the 64-bit register that all
  // its narrower names map to, so "%r12b" and "%r12d" both give "r12".
  static const std::map<std::string, std::string> kFamilies = [] {
    std::map<std::string, std::string> m;
    const std::vector<std::vector<std::string>> groups = {
        {"rbx", "ebx", "bx", "bl", "bh"}, {"rbp", "ebp", "bp", "bpl"},     {"rsi", "esi", "si", "sil"},
        {"rdi", "edi", "di", "dil"},      {"r12", "r12d", "r12w", "r12b"}, {"r13", "r13d", "r13w", "r13b"},
        {"r14", "r14d", "r14w", "r14b"},  {"r15", "r15d", "r15w", "r15b"}};
    for (const auto &group : groups)
      for (const auto &name : group) m["%" + name] = group[0];
    return m;
  }();
  auto it = kFamilies.find(operand);
  // Only a bare register matches. A memory operand such as "(%rbx)" does not, because storing
  // through a register leaves the register itself unchanged.
  return it == kFamilies.end() ? std::string() : it->second;
}

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Callee-saved registers an instruction overwrites (push and pop excluded).
std::set<std::string> CalleeSavedWritten(const Insn &insn) {
  // CPUID overwrites RBX without naming it as an operand, so the operand check below would miss
  // it.
  if (insn.mnemonic == "cpuid") return {"rbx"};
  // These are prefixes, so size suffixes and conditional jumps are covered too: "cmp" takes in
  // cmpl and "j" takes in jne. Their last operand is read, or is a target, and must not count as
  // overwritten.
  for (const char *reads : {"push", "pop", "cmp", "test", "out", "j", "ret", "nop", "bt"})
    if (StartsWith(insn.mnemonic, reads)) return {};
  std::set<std::string> out;
  if (insn.operands.empty()) return out;
  // An exchange writes both of its operands, not just the last.
  if (insn.mnemonic == "xchg" || StartsWith(insn.mnemonic, "xchg")) {
    for (const auto &op : insn.operands)
      if (!CalleeSavedFamily(op).empty()) out.insert(CalleeSavedFamily(op));
    return out;
  }
  const std::string family = CalleeSavedFamily(insn.operands.back());
  if (!family.empty()) out.insert(family);
  return out;
}

class EfiSeam : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running. A missing build or tool
  // skips the test, but a configured build without the object fails it.
  void SetUp() override {
    const std::filesystem::path object = efi_objects::KitObject("efi/HwEfi.cpp.obj");
    if (object.empty()) GTEST_SKIP() << "no .efi build configured";
    const std::string objdump = efi_objects::Objdump();
    if (objdump.empty()) GTEST_SKIP() << "llvm-objdump not installed";
    ASSERT_TRUE(std::filesystem::exists(object)) << object;
    functions_ = Parse(efi_objects::Capture(objdump + " -d '" + object.string() + "' 2>&1"));
    ASSERT_FALSE(functions_.empty());
  }

  // The function whose (possibly mangled) name contains name.
  const std::vector<Insn> &Function(const std::string &name) {
    for (const auto &[symbol, body] : functions_) {
      // The "@@" closes the name in a Microsoft-mangled symbol, so a longer name that merely
      // begins with the requested one is not taken for it.
      if (symbol == name || StartsWith(symbol, ("?" + name + "@@").c_str())) return body;
    }
    ADD_FAILURE() << "no function " << name;
    // The caller receives a reference, so the empty list must outlive this call. The failure above
    // is not fatal, and the caller carries on with an empty body.
    static const std::vector<Insn> none;
    return none;
  }

  static std::string Listing(const std::vector<Insn> &body) {
    std::string out;
    for (const Insn &insn : body) out += "  " + insn.text + "\n";
    return out;
  }

  Functions functions_;
};

TEST_F(EfiSeam, EveryFunctionRestoresTheCalleeSavedRegistersItUses) {
  for (const auto &[name, body] : functions_) {
    // The prologue is the unbroken run of pushq at the start; the first other instruction ends it,
    // and later pushes do not count as saves.
    std::vector<std::string> pushed;
    for (const Insn &insn : body) {
      if (insn.mnemonic != "pushq" || insn.operands.size() != 1) break;
      pushed.push_back(CalleeSavedFamily(insn.operands[0]));
    }
    std::set<std::string> written;
    for (const Insn &insn : body)
      for (const std::string &family : CalleeSavedWritten(insn)) written.insert(family);
    for (const std::string &family : written) {
      EXPECT_NE(std::find(pushed.begin(), pushed.end(), family), pushed.end())
          << name << " overwrites " << family << " without saving it:\n"
          << Listing(body);
    }
    // Every return pops what the prologue pushed, in reverse order.
    for (size_t i = 0; i < body.size(); ++i) {
      if (!StartsWith(body[i].mnemonic, "ret")) continue;
      std::vector<std::string> popped;
      // Walking back from the return collects the pops last to first. Pushes of rbx, rsi need pops
      // of rsi, rbx, which read backwards give rbx, rsi, so plain equality with the push list
      // proves the reverse order.
      for (size_t k = i; k > 0 && body[k - 1].mnemonic == "popq"; --k)
        popped.push_back(CalleeSavedFamily(body[k - 1].operands[0]));
      EXPECT_EQ(popped, pushed) << name << ": the return at instruction " << i << " restores a different set:\n"
                                << Listing(body);
    }
  }
}

TEST_F(EfiSeam, PortAccessorsUseTheInstructionOfTheirWidth) {
  struct Case {
    const char *function;
    const char *instruction;
  };
  const Case cases[] = {
      {"KitIoRead8", "inb %dx, %al"},   {"KitIoRead16", "inw %dx, %ax"},   {"KitIoRead32", "inl %dx, %eax"},
      {"KitIoWrite8", "outb %al, %dx"}, {"KitIoWrite16", "outw %ax, %dx"}, {"KitIoWrite32", "outl %eax, %dx"},
  };
  for (const Case &c : cases) {
    const std::vector<Insn> &body = Function(c.function);
    std::vector<std::string> ports;
    for (const Insn &insn : body)
      if (StartsWith(insn.mnemonic, "in") || StartsWith(insn.mnemonic, "out"))
        ports.push_back(insn.mnemonic + " " +
                        (insn.operands.size() == 2 ? insn.operands[0] + ", " + insn.operands[1] : ""));
    // The whole list is compared, so a second port access fails as surely as one of the wrong
    // width. Operands are in AT&T order: the port comes first for a read and last for a write.
    EXPECT_EQ(ports, std::vector<std::string>{c.instruction}) << c.function << ":\n" << Listing(body);
  }
}

TEST_F(EfiSeam, SoftwareSmiWriteLoadsTheRegisterImage) {
  const std::vector<Insn> &body = Function("KitIoWriteWithRegisters");
  // Registers is the fourth argument (R9); EAX carries the value, so offset 0
  // is never read.
  const std::map<std::string, std::string> expected = {{"4(%r9)", "%ebx"},  {"8(%r9)", "%ecx"},  {"12(%r9)", "%edx"},
                                                       {"16(%r9)", "%esi"}, {"20(%r9)", "%edi"}, {"24(%r9)", "%ebp"}};
  std::map<std::string, std::string> loads;
  for (const Insn &insn : body) {
    // Any two-operand instruction whose source goes through R9 is recorded. A read at offset 0
    // would appear as "(%r9)", an extra key that makes the map differ from the expected one.
    if (insn.operands.size() != 2 || insn.operands[0].find("(%r9)") == std::string::npos) continue;
    loads[insn.operands[0]] = insn.operands[1];
  }
  EXPECT_EQ(loads, expected) << Listing(body);
  // A set ignores order and repeats; the order of the three widths is checked by the
  // trapping-instruction test.
  std::set<std::string> writes;
  for (const Insn &insn : body)
    if (StartsWith(insn.mnemonic, "out"))
      writes.insert(insn.mnemonic + " " + insn.operands[0] + ", " + insn.operands[1]);
  EXPECT_EQ(writes, (std::set<std::string>{"outb %al, %dx", "outw %ax, %dx", "outl %eax, %dx"})) << Listing(body);
}

// Instructions that fault in user mode or touch memory through an argument.
bool Traps(const Insn &insn) {
  for (const char *m : {"in", "out", "cli", "sti", "hlt", "rdtsc", "wrmsr", "rdmsr", "invd", "wbinvd", "lgdt", "lidt"})
    if (insn.mnemonic == m || (StartsWith(insn.mnemonic, m) && insn.mnemonic.size() == std::strlen(m) + 1)) return true;
  for (const std::string &op : insn.operands)
    if (op.find("(%rcx)") != std::string::npos) return true;
  return StartsWith(insn.mnemonic, "mov") && insn.operands.size() == 2 && insn.operands[0].rfind("%cr", 0) == 0;
}

TEST_F(EfiSeam, EveryTrappingInstructionIsAFormTheModelDecodes) {
  using platform::SeamForm;
  struct Case {
    const char *function;
    std::vector<std::pair<SeamForm, uint8_t>> forms;  // in order, with the access width
  };
  const Case cases[] = {
      {"KitIoRead8", {{SeamForm::PortIn, 1}}},
      {"KitIoRead16", {{SeamForm::PortIn, 2}}},
      {"KitIoRead32", {{SeamForm::PortIn, 4}}},
      {"KitIoWrite8", {{SeamForm::PortOut, 1}}},
      {"KitIoWrite16", {{SeamForm::PortOut, 2}}},
      {"KitIoWrite32", {{SeamForm::PortOut, 4}}},
      {"KitIoWriteWithRegisters",
       {{SeamForm::PortOutWithRegisters, 4}, {SeamForm::PortOutWithRegisters, 1}, {SeamForm::PortOutWithRegisters, 2}}},
      {"KitMmioRead32", {{SeamForm::MmioRead, 4}}},
      {"KitMmioWrite32", {{SeamForm::MmioWrite, 4}}},
      {"KitReadTsc", {{SeamForm::ReadTsc, 0}}},
      {"KitSaveAndDisableInterrupts", {{SeamForm::SaveAndDisableInterrupts, 0}}},
      {"KitSetInterruptState", {{SeamForm::EnableInterrupts, 0}, {SeamForm::DisableInterrupts, 0}}},
      {"KitCpuDeadLoop", {{SeamForm::Halt, 0}}},
  };
  std::set<std::string> covered;
  for (const Case &c : cases) {
    covered.insert(c.function);
    std::vector<std::pair<SeamForm, uint8_t>> found;
    for (const Insn &insn : Function(c.function)) {
      if (!Traps(insn)) continue;
      ASSERT_FALSE(insn.bytes.empty()) << insn.text;
      const platform::SeamInstruction decoded = platform::DecodeSeamInstruction(insn.bytes.data(), insn.bytes.size());
      EXPECT_EQ(decoded.length, insn.bytes.size()) << c.function << ": " << insn.text;
      found.emplace_back(decoded.form, decoded.width);
    }
    EXPECT_EQ(found, c.forms) << c.function << ":\n" << Listing(Function(c.function));
  }
  // The save-and-disable form relies on RAX holding the flags just pushed.
  const std::vector<Insn> &save = Function("KitSaveAndDisableInterrupts");
  ASSERT_GE(save.size(), 3u);
  EXPECT_EQ(save[0].mnemonic, "pushfq");
  EXPECT_EQ(save[1].mnemonic, "popq");
  EXPECT_EQ(save[1].operands, std::vector<std::string>{"%rax"});
  // No other function of the object executes anything that traps.
  for (const auto &[name, body] : functions_) {
    if (covered.count(name) != 0) continue;
    for (const Insn &insn : body)
      EXPECT_FALSE(Traps(insn)) << name << " traps outside the seam routines: " << insn.text;
  }
}

}  // namespace
