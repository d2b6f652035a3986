// The ranges the digest hands the signature service.
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace warden_verify {
namespace {

using fwtest::PrintTo;

using test_support::PeImageBuilder;
using Range = std::pair<size_t, size_t>;  // file offset, length

std::vector<Range> FileRanges(const platform::dxe::SignatureServiceModel::HashCall &call, const Bytes &file) {
  std::vector<Range> out;
  for (auto [start, length] : call.ranges) out.push_back({start - reinterpret_cast<uintptr_t>(file.data()), length});
  return out;
}

TEST_F(VerifyTest, HeaderRangesLeaveOutTheChecksumAndTheCertificateEntry) {
  Load();
  Bytes file = PeImageBuilder()
                   .Lfanew(0x80)
                   .SizeOfHeaders(0x400)
                   .AddSection(0x200)
                   .CertificateTable(test_support::WinCertificate(Bytes(8, 0), 0x0111))
                   .Build();
  Verify(file);
  ASSERT_FALSE(service.HashCalls().empty());
  auto ranges = FileRanges(service.HashCalls()[0], file);
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], Range(0, 216));
  EXPECT_EQ(ranges[1], Range(220, 76));
  EXPECT_EQ(ranges[2], Range(304, 0x400 - 304));
  EXPECT_EQ(ranges[3], Range(0x400, 0x200));
  EXPECT_EQ(ranges.size(), 4u);  // the table ends the file: no trailing range
}

TEST_F(VerifyTest, WithoutACertificateEntryTheSecondRangeRunsToSizeOfHeaders) {
  Load();
  Bytes file = PeImageBuilder().RvaCount(4).AddSection(0x200).Build();
  Verify(file);
  ASSERT_FALSE(service.HashCalls().empty());
  auto ranges = FileRanges(service.HashCalls()[0], file);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[1], Range(0x80 + 92, 0x400 - 0x80 - 92));
}

struct RangeCase {
  const char *name;
  int sections;
  bool hashed;
};
class RangeLimit : public VerifyTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeLimit, TwentyEightRangesFail) {
  Load();
  PeImageBuilder b;
  b.SizeOfHeaders(0x800);
  for (int i = 0; i < GetParam().sections; ++i) b.AddSection(0x10, static_cast<uint8_t>(i));
  Bytes file = b.Trailing(Bytes(32, 0x5A)).CertificateTable(test_support::WinCertificate(Bytes(8, 0), 0x0111)).Build();
  Verify(file);
  EXPECT_EQ(!service.HashCalls().empty(), GetParam().hashed);
  if (GetParam().hashed) {
    EXPECT_EQ(service.HashCalls()[0].ranges.size(), 27u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeLimit,
                         ::testing::Values(RangeCase{"TwentyThreeSections", 23, true},
                                           RangeCase{"TwentyFourSections", 24, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VerifyTest, EqualPointerToRawDataKeepsFileOrderAndEmptySectionsAddNothing) {
  Load();
  Bytes file = PeImageBuilder()
                   .AddSection(0x200, 0xAA, 0x600)
                   .AddSection(0x100, 0xBB, 0x400)
                   .AddSection(0, 0xCC)
                   .AddSection(0x80, 0xDD, 0x400)
                   .Build();
  Verify(file);
  ASSERT_FALSE(service.HashCalls().empty());
  auto ranges = FileRanges(service.HashCalls()[0], file);
  ASSERT_EQ(ranges.size(), 7u);  // three header ranges, three sections, trailing data
  EXPECT_EQ(ranges[3], Range(0x400, 0x100));
  EXPECT_EQ(ranges[4], Range(0x400, 0x80));
  EXPECT_EQ(ranges[5], Range(0x600, 0x200));
}

TEST_F(VerifyTest, TrailingDataIsHashedUpToTheCertificateTable) {
  Load();
  Bytes file = PeImageBuilder()
                   .AddSection(0x200)
                   .Trailing(Bytes(24, 0x77))
                   .CertificateTable(test_support::WinCertificate(Bytes(8, 0), 0x0111))
                   .Build();
  Verify(file);
  ASSERT_FALSE(service.HashCalls().empty());
  auto ranges = FileRanges(service.HashCalls()[0], file);
  EXPECT_EQ(ranges.back(), Range(0x600, 24));
  // The digest the driver records matches an independent one.
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ListData(records[0]), test_support::AuthenticodeDigest(file, "sha512"));
}

TEST_F(VerifyTest, CertificateTableOverlappingSectionDataFailsTheDigest) {
  Load();
  Bytes file =
      PeImageBuilder().AddSection(0x200).CertificateTable(test_support::WinCertificate(Bytes(8, 0), 0x0111)).Build();
  // Move the table into the section data and grow it: still inside the file,
  // but the hashed bytes plus its size exceed the file.
  const uint32_t at = 0x500, size = 0x20;
  std::memcpy(&file[0x80 + 0xA8], &at, 4);
  std::memcpy(&file[0x80 + 0xAC], &size, 4);
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  EXPECT_TRUE(service.HashCalls().empty());
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].signature.empty());  // no digest could be made
}

TEST_F(VerifyTest, ATableInsideSectionDataFailsTheDigestAlsoWhenTheSectionsEndTheFile) {
  Load();
  // No trailing data: the sections' bytes reach the end of the file, and the
  // table named by the directory lies inside the last section.
  Bytes file = PeImageBuilder().AddSection(0x200, 0x11).Build();
  ASSERT_EQ(file.size(), 0x600u);
  const uint32_t at = 0x500, size = 0x100;
  std::memcpy(&file[0x80 + 0xA8], &at, 4);
  std::memcpy(&file[0x80 + 0xAC], &size, 4);
  const uint32_t header[2] = {size, 0x0002u << 16 | 0x0200u};
  std::memcpy(&file[at], header, sizeof header);
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  EXPECT_TRUE(service.HashCalls().empty());
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].signature.empty());  // no digest could be made
}

}  // namespace
}  // namespace warden_verify
