// The model's whole-file read: regular files of any size up to the bound,
// files whose size says nothing (/proc), endless devices stopped one byte
// past the bound, and each refusal with the fault and words that name it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

namespace platform_core_test {
namespace {

using fwtest::PrintTo;

using platform::FileRead;
using platform::ReadFault;
using platform::ReadFileUpTo;

// A file of size bytes, byte i holding i * 7.
std::string Patterned(const fwtest::TempDir &dir, const std::string &name, size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7);
  return dir.Write(name, text);
}

struct SizeCase {
  std::string name;
  size_t size;
  std::optional<size_t> bound;
  bool fits;
};

class RegularFileTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RegularFileTest, IsReadWholeOrRefusedByItsSize) {
  const SizeCase &c = GetParam();
  fwtest::TempDir dir("files-test");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = Patterned(dir, "f.bin", c.size);
  const FileRead read = ReadFileUpTo(path, c.bound);
  EXPECT_TRUE(read.regular);
  EXPECT_EQ(read.size, c.size);
  if (!c.fits) {
    EXPECT_EQ(read.fault, ReadFault::TooLong);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_EQ(ReadFaultText(read, c.bound), "longer than " + platform::Hex(*c.bound) +
                                                " bytes, the most it may hold (it is " + platform::Hex(c.size) +
                                                " bytes)");
    return;
  }
  ASSERT_EQ(read.fault, ReadFault::None) << ReadFaultText(read, c.bound);
  ASSERT_EQ(read.bytes.size(), c.size);
  for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(read.bytes[i], static_cast<uint8_t>(i * 7)) << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RegularFileTest,
                         ::testing::Values(SizeCase{"Empty", 0, std::nullopt, true},
                                           SizeCase{"EmptyWithABound", 0, 0, true},
                                           SizeCase{"OneByteUnbounded", 1, std::nullopt, true},
                                           SizeCase{"LargerThanOneChunk", 200000, std::nullopt, true},
                                           SizeCase{"ExactlyTheBound", 4096, 4096, true},
                                           SizeCase{"OneOverTheBound", 4097, 4096, false},
                                           SizeCase{"FarOverTheBound", 200000, 16, false}),
                         fwtest::CaseName());

TEST(FilesTest, AFileWhoseSizeSaysNothingIsReadToItsEnd) {
  // /proc files are regular with a size of 0.
  const FileRead read = ReadFileUpTo("/proc/self/cmdline", 1 << 20);
  ASSERT_EQ(read.fault, ReadFault::None) << ReadFaultText(read, 1 << 20);
  EXPECT_EQ(read.size, 0u);
  EXPECT_FALSE(read.bytes.empty());
}

TEST(FilesTest, AnEndlessDeviceStopsOneBytePastTheBound) {
  const FileRead read = ReadFileUpTo("/dev/zero", 100000);
  EXPECT_EQ(read.fault, ReadFault::TooLong);
  EXPECT_FALSE(read.regular);
  EXPECT_TRUE(read.bytes.empty());
  EXPECT_EQ(ReadFaultText(read, 100000), "longer than 0x186A0 bytes, the most it may hold (reading stopped there)");
}

TEST(FilesTest, ADeviceWithinTheBoundIsReadWhole) {
  const FileRead read = ReadFileUpTo("/dev/null", 16);
  EXPECT_EQ(read.fault, ReadFault::None);
  EXPECT_TRUE(read.bytes.empty());
}

struct FaultCase {
  std::string name;
  std::string path;  // under the test's directory
  ReadFault fault;
  std::string text;  // start of ReadFaultText
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, IsNamed) {
  const FaultCase &c = GetParam();
  fwtest::TempDir dir("files-fault");
  ASSERT_FALSE(dir.path.empty());
  dir.Write("plain", "x");
  std::filesystem::create_directory(dir.path + "/sub");
  const FileRead read = ReadFileUpTo(dir.path + "/" + c.path, 16);
  EXPECT_EQ(read.fault, c.fault);
  EXPECT_TRUE(read.bytes.empty());
  EXPECT_EQ(ReadFaultText(read, 16).rfind(c.text, 0), 0u) << ReadFaultText(read, 16);
  EXPECT_THROW(platform::ReadBinaryFile(dir.path + "/" + c.path, 16), platform::FileError);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"Missing", "none", ReadFault::Missing, "cannot be read: No such file"},
                      FaultCase{"ThroughAFile", "plain/x", ReadFault::Missing, "cannot be read: Not a directory"},
                      FaultCase{"Directory", "sub", ReadFault::Directory, "is a directory, not a file"}),
    fwtest::CaseName());

TEST(FilesTest, ReadBinaryFileNamesTheFileAndTheFault) {
  fwtest::TempDir dir("files-text");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = Patterned(dir, "long.bin", 32);
  try {
    platform::ReadBinaryFile(path, 16);
    FAIL() << "a file over the bound was read";
  } catch (const platform::FileError &e) {
    EXPECT_EQ(std::string(e.what()), path + ": longer than 0x10 bytes, the most it may hold (it is 0x20 bytes)");
  }
  EXPECT_EQ(platform::ReadBinaryFile(path).size(), 32u);
}

}  // namespace
}  // namespace platform_core_test
