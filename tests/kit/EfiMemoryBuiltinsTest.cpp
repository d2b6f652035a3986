// In the .efi build memcpy, memmove and memset are the kit's own and call
// CopyMem and SetMem. If the optimiser turned those loops back into calls of
// memcpy or memset, every copy would recurse until the stack runs out, so the
// objects that hold them must not refer to those symbols at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "EfiObjects.h"

namespace {

using efi_objects::Capture;

class EfiKitObjects : public ::testing::TestWithParam<const char *> {};

TEST_P(EfiKitObjects, DoNotCallMemoryBuiltins) {
  const std::filesystem::path object = efi_objects::KitObject(GetParam());
  if (object.empty()) GTEST_SKIP() << "no .efi build configured";
  const std::string objdump = efi_objects::Objdump();
  if (objdump.empty()) GTEST_SKIP() << "llvm-objdump not installed";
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
