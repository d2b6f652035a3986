// In the .efi build memcpy, memmove and memset are the kit's own and call
// CopyMem and SetMem. If the optimiser turned those loops back into calls of
// memcpy or memset, every copy would recurse until the stack runs out, so the
// objects that hold them must not refer to those symbols at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::string Capture(const std::string &command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return output;
  std::array<char, 4096> chunk{};
  size_t got = 0;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) output.append(chunk.data(), got);
  return output;
}

std::string Objdump() {
  for (const char *tool : {"llvm-objdump-14", "llvm-objdump"}) {
    if (Capture(std::string("command -v ") + tool + " 2>/dev/null").size() > 0) return tool;
  }
  return {};
}

class EfiKitObjects : public ::testing::TestWithParam<const char *> {};

TEST_P(EfiKitObjects, DoNotCallMemoryBuiltins) {
  const std::string efiDir = FW_EFI_DIR;
  if (efiDir.empty()) GTEST_SKIP() << "no .efi build configured";
  const std::string objdump = Objdump();
  if (objdump.empty()) GTEST_SKIP() << "llvm-objdump not installed";
  const std::filesystem::path object = std::filesystem::path(efiDir) / "kit/CMakeFiles/kit.dir" / GetParam();
  ASSERT_TRUE(std::filesystem::exists(object)) << object;

  const std::string relocations = Capture(objdump + " -r '" + object.string() + "' 2>&1");
  ASSERT_NE(relocations.find("RELOCATION RECORDS"), std::string::npos) << relocations;
  for (const char *symbol : {"memcpy", "memmove", "memset"}) {
    EXPECT_EQ(relocations.find(std::string(" ") + symbol + "\n"), std::string::npos)
        << GetParam() << " refers to " << symbol << ":\n"
        << relocations;
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, EfiKitObjects, ::testing::Values("Memory.cpp.obj", "efi/CompilerSupport.cpp.obj"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param).find("Memory") != std::string::npos ? "Memory"
                                                                                               : "CompilerSupport";
                         });

}  // namespace
