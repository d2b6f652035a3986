// The ME file in its compressed form: a compression section where that is
// smaller than the raw section, the raw section itself where it is not (the
// format cannot store data uncompressed, so high-entropy firmware would grow).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/updateimage/MeImageRead.h"
#include "platform/updateimage/MeVolume.h"
#include "support/CaseName.h"

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
}

namespace {

using fwtest::PrintTo;

namespace ui = platform::updateimage;
using Bytes = std::vector<uint8_t>;

constexpr size_t kFirstSectionType = sizeof(EFI_FFS_FILE_HEADER) + 3;

Bytes Random(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 r(seed);
  for (auto &x : b) x = static_cast<uint8_t>(r());
  return b;
}

struct FormCase {
  const char *name;
  Bytes payload;
  uint8_t sectionType;  // of the file's one section
  const char *section;  // as the reader names it
};

class CompressedMeFileTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(CompressedMeFileTest, IsNoLargerThanTheRawSectionAndReadsBack) {
  const FormCase &c = GetParam();
  const Bytes file = ui::BuildMeFile(c.payload, ui::MeFileForm::Compressed);
  const Bytes raw = ui::BuildMeFile(c.payload, ui::MeFileForm::RawSection);
  EXPECT_LE(file.size(), raw.size());
  ASSERT_GT(file.size(), kFirstSectionType);
  EXPECT_EQ(file[kFirstSectionType], c.sectionType);
  if (c.sectionType == EFI_SECTION_RAW) {
    EXPECT_EQ(file, raw) << "the fallback is the raw-section form itself";
  }
  const ui::MeFilePayload read = ui::ReadMeFilePayload(file);
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.section, c.section);
  EXPECT_EQ(read.bytes, c.payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, CompressedMeFileTest,
                         ::testing::Values(FormCase{"Compressible", Bytes(100000, 0x5A), EFI_SECTION_COMPRESSION,
                                                    "compressed"},
                                           FormCase{"HighEntropy", Random(100000, 1), EFI_SECTION_RAW, "raw"},
                                           // Too short for the stream's 8-byte header to pay off.
                                           FormCase{"OneByte", {0x42}, EFI_SECTION_RAW, "raw"}),
                         fwtest::CaseName());

}  // namespace
