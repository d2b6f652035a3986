// Tiny .efi images whose entry point runs a few hand-assembled instructions,
// and the boot they run in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/EfiTraps.h"
#include "platform/core/Platform.h"
#include "support/PeImageBuilder.h"

namespace efitest {

using Code = std::vector<uint8_t>;

inline Code operator+(Code a, const Code &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Code Imm(uint64_t value, int bytes) {
  Code out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}
inline Code MovEax(uint32_t v) { return Code{0xB8} + Imm(v, 4); }
inline Code MovEbx(uint32_t v) { return Code{0xBB} + Imm(v, 4); }
inline Code MovEdx(uint32_t v) { return Code{0xBA} + Imm(v, 4); }
inline Code MovRcx(uint64_t v) { return Code{0x48, 0xB9} + Imm(v, 8); }
inline const Code kRet{0xC3};
inline const Code kPushRbx{0x53};
inline const Code kPopRbx{0x5B};

// An image whose .text is code, entered at its first byte.
inline std::vector<uint8_t> CodeImage(const Code &code) {
  return test_support::PeImageBuilder().AddSection({".text", test_support::PeImageBuilder::kCode, code}).Build();
}

inline std::string EfiPath(const std::string &name) { return std::string(FW_EFI_DIR) + "/" + name + ".efi"; }

// One boot that runs .efi images; the entry's RAX is its status.
class EfiBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FW_RUN_EFI_IMAGES) GTEST_SKIP() << "no .efi build configured, or a sanitizer build";
    platform = std::make_unique<platform::Platform>();
  }
  void TearDown() override { platform.reset(); }
  platform::LoadedDriver Run(const Code &code) { return platform->LoadEfiImage("Snippet.efi", CodeImage(code)); }
  // Address of the first code byte of the last image loaded.
  uint64_t CodeStart() const { return platform->Images().back().base + 0x1000; }
  const platform::EfiTraps &Traps() const { return *platform->Traps(); }

  std::unique_ptr<platform::Platform> platform;
};

}  // namespace efitest
