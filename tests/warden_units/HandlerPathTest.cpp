// How the verification handler reaches its checks: an image without a device
// path is verified like any other and leaves no record; the PE header is
// found at offset 0 in a file without "MZ"; a file the kit's image routine
// lets through but that is too short for the PE headers the handler reads is
// refused untested; and in audit mode a signature that dbx forbids does not
// stop the digests from being checked and recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include "warden/verify/VerifyState.h"
#include "warden_units/VerifyUnits.h"

namespace warden_units {
namespace {

using test_support::AuthenticodeDigest;
using warden_verify::ListData;
using warden_verify::ListType;

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

size_t AuditModeReads(platform::Platform &p) {
  const auto &reads = p.Vars().Reads();
  return static_cast<size_t>(std::count(reads.begin(), reads.end(), std::u16string(u"AuditMode")));
}

TEST_F(VerifyUnitTest, WithoutADevicePathAnUnlistedImageIsRefusedAndNothingIsRecorded) {
  Bytes image = ImageWith(std::nullopt);
  EXPECT_EQ(VerifyWithoutPath(image), EFI_ACCESS_DENIED);
  EXPECT_EQ(AuditModeReads(p), 1u) << "verified, not exempt";
  EXPECT_FALSE(service.Hashes().empty());
  EXPECT_TRUE(Records().empty());
}

TEST_F(VerifyUnitTest, WithoutADevicePathAnImageWhoseDigestIsInDbRuns) {
  Bytes image = ImageWith(std::nullopt);
  Db(u"db", SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(image, "sha256")}));
  EXPECT_EQ(VerifyWithoutPath(image), EFI_SUCCESS);
  Audit(1);
  p.Vars().Erase(u"db", gEfiImageSecurityDatabaseGuid);
  EXPECT_EQ(VerifyWithoutPath(image), EFI_SUCCESS) << "audit mode";
  EXPECT_TRUE(Records().empty()) << "a record needs a device path";
}

TEST_F(VerifyUnitTest, AFileWithoutMzHasItsPeHeaderAtOffsetZero) {
  // The builder's e_lfanew field (offset 60) ends up holding the optional
  // header's FileAlignment, 0x200: read as an offset it points at zeros.
  Bytes image = test_support::PeImageBuilder().Lfanew(0).AddSection(0x400, 0x11).Build();
  ASSERT_NE(image[0], 'M');
  uint32_t at60;
  std::memcpy(&at60, &image[60], 4);
  ASSERT_EQ(at60, 0x200u);
  Db(u"db", SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(image, "sha256")}));
  EXPECT_EQ(Verify(image), EFI_SUCCESS);
  EXPECT_EQ(VerifyState.PeHeaderOffset, 0u);
  ASSERT_FALSE(service.Hashes().empty());
  const auto &first = service.Hashes()[0].ranges;
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].first, image.data());
  EXPECT_EQ(first[0].second, 88u) << "up to the checksum of a header at 0";
}

TEST_F(VerifyUnitTest, AFileShorterThanThePeHeadersTheKitLetsThroughIsRefusedUntested) {
  // PE32 with no data directories and no sections: the kit's routine needs
  // only 0x40 + 24 + 96 = 184 bytes, the handler reads up to 0x40 + 248.
  Bytes image = test_support::PeImageBuilder().Pe32().RvaCount(0).Lfanew(0x40).SizeOfHeaders(184).Build();
  ASSERT_EQ(image.size(), 184u);
  // Read anyway, its digest would let it run.
  Db(u"db", SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(image, "sha256")}));
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_UNTESTED);
  EXPECT_TRUE(records[0].signature.empty());
  EXPECT_TRUE(service.Hashes().empty());
}

TEST_F(VerifyUnitTest, InAuditModeASignatureInDbxStillHasTheDigestsCheckedAndRecorded) {
  const Bytes signature = Label("revoked-signature");
  Bytes image = ImageWith(Table({SignatureEntry(signature)}));
  Db(u"dbx", SignatureList(gEfiCertX509Guid, {Label("bad-cert")}));
  service.Revokes(signature, Label("bad-cert"));
  service.Reports(SIGNATURE_OP_ALL_CERTIFICATES, signature, {Label("carried-cert")});
  service.Reports(SIGNATURE_OP_SIGNER_CERTIFICATES, signature, {Label("signer-cert")});
  Audit(1);
  EXPECT_EQ(Verify(image), EFI_SUCCESS);

  auto records = Records();
  ASSERT_EQ(records.size(), 5u);
  const uint32_t failed = EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  EXPECT_EQ(records[0].action, failed);
  EXPECT_EQ(ListData(records[0]), Label("carried-cert"));
  EXPECT_EQ(records[1].action, failed);
  EXPECT_EQ(ListData(records[1]), Label("signer-cert"));
  const struct {
    const char *algorithm;
    const EFI_GUID *type;
  } digests[] = {{"sha256", &gEfiCertSha256Guid}, {"sha384", &gEfiCertSha384Guid}, {"sha512", &gEfiCertSha512Guid}};
  for (size_t i = 0; i < 3; ++i) {
    const Record &r = records[2 + i];
    EXPECT_EQ(r.action, failed) << digests[i].algorithm;
    EXPECT_TRUE(SameGuid(ListType(r), *digests[i].type)) << digests[i].algorithm;
    EXPECT_EQ(ListData(r), AuthenticodeDigest(image, digests[i].algorithm)) << digests[i].algorithm;
  }
  // The signature's work was closed with the service.
  const auto ops = service.Operations();
  EXPECT_NE(std::find(ops.begin(), ops.end(), SIGNATURE_OP_RELEASE), ops.end());
}

TEST_F(VerifyUnitTest, WithAuditModeOffASignatureInDbxIsRefusedWithItsDigestAlone) {
  const Bytes signature = Label("revoked-signature");
  Bytes image = ImageWith(Table({SignatureEntry(signature)}));
  Db(u"dbx", SignatureList(gEfiCertX509Guid, {Label("bad-cert")}));
  service.Revokes(signature, Label("bad-cert"));
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  EXPECT_EQ(ListData(records[0]), AuthenticodeDigest(image, "sha256"));
  EXPECT_EQ(service.Hashes().size(), 1u) << "no digest pass";
}

}  // namespace
}  // namespace warden_units
