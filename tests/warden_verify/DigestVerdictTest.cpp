// Unsigned images: what their digests in db and dbx decide, and the records
// a refusal leaves.
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace warden_verify {
namespace {

using fwtest::PrintTo;

using test_support::AuthenticodeDigest;

// Neither database is written, so no digest can match. The one record carries the SHA-512 digest,
// the last of those that the audit mode test sees recorded.
TEST_F(VerifyTest, UnsignedImageWithNothingListedIsRefusedWithItsSha512Digest) {
  Load();
  Bytes file = PlainImage();
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  EXPECT_EQ(records[0].path, path);
  EXPECT_TRUE(ListType(records[0]) == gEfiCertSha512Guid);
  EXPECT_EQ(ListData(records[0]), AuthenticodeDigest(file, "sha512"));
}

struct DigestCase {
  const char *name;
  const char *dbAlgorithm;   // digest listed in db ("" none)
  const char *dbxAlgorithm;  // digest listed in dbx ("" none)
  EFI_STATUS expected;
};

class DigestVerdict : public VerifyTest, public ::testing::WithParamInterface<DigestCase> {};

// Any name other than "sha256" and "sha384" falls through to the SHA-512 type, so a new algorithm
// needs its own branch here.
const EFI_GUID &TypeOf(const std::string &a) {
  return a == "sha256" ? gEfiCertSha256Guid : a == "sha384" ? gEfiCertSha384Guid : gEfiCertSha512Guid;
}

// The digests depend on the image, so the lists are built from the file in the test body and not
// in the case table. A match in dbx wins even under another algorithm: in Sha256InDbSha384InDbx
// the SHA-256 digest is allowed, yet the image is refused and the record carries the SHA-384
// digest.
TEST_P(DigestVerdict, DecidesAsTheDatabasesSay) {
  Bytes file = PlainImage();
  const DigestCase &c = GetParam();
  if (*c.dbAlgorithm) Db(u"db", SignatureList(TypeOf(c.dbAlgorithm), {AuthenticodeDigest(file, c.dbAlgorithm)}));
  if (*c.dbxAlgorithm) Db(u"dbx", SignatureList(TypeOf(c.dbxAlgorithm), {AuthenticodeDigest(file, c.dbxAlgorithm)}));
  Load();
  EXPECT_EQ(Verify(file), c.expected);
  if (c.expected == EFI_SUCCESS) {
    EXPECT_TRUE(Records().empty());
  } else {
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
    // When dbx caused the refusal, the record must name the digest found there, not simply the
    // last one computed.
    if (*c.dbxAlgorithm) {
      EXPECT_EQ(ListData(records[0]), AuthenticodeDigest(file, c.dbxAlgorithm));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DigestVerdict,
                         ::testing::Values(DigestCase{"Sha256InDb", "sha256", "", EFI_SUCCESS},
                                           DigestCase{"Sha384InDb", "sha384", "", EFI_SUCCESS},
                                           DigestCase{"Sha512InDb", "sha512", "", EFI_SUCCESS},
                                           DigestCase{"Sha256InDbSha384InDbx", "sha256", "sha384", EFI_ACCESS_DENIED},
                                           DigestCase{"Sha512InDbSha256InDbx", "sha512", "sha256", EFI_ACCESS_DENIED},
                                           DigestCase{"OnlyDbx", "", "sha512", EFI_ACCESS_DENIED}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VerifyTest, DigestListedWithAnotherTypeDoesNotCount) {
  Bytes file = PlainImage();
  // The listed bytes include the image's true SHA-256 digest, and 32 plus 16 makes the 48 bytes of
  // a SHA-384 digest. The list's type still says SHA-384, so the entry must not match.
  Db(u"db", SignatureList(gEfiCertSha384Guid, {AuthenticodeDigest(file, "sha256"), Bytes(16, 0)}));
  Load();
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
}

// The dbx entry does not match the image, so only the read fault can explain the first refusal.
// The fault is set after Load and takes effect, and clearing it lets the same image run, so dbx is
// read at each verification and the failure is not remembered.
TEST_F(VerifyTest, UnreadableDbxForbidsEvenADigestInDb) {
  Bytes file = PlainImage();
  Db(u"db", SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(file, "sha256")}));
  Db(u"dbx", SignatureList(gEfiCertSha256Guid, {Bytes(32, 0xEE)}));
  Load();
  p.Vars().SetReadFault(u"dbx", gEfiImageSecurityDatabaseGuid, EFI_DEVICE_ERROR);
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  p.Vars().SetReadFault(u"dbx", gEfiImageSecurityDatabaseGuid, EFI_SUCCESS);
  EXPECT_EQ(Verify(file), EFI_SUCCESS);
}

// Two identical refusals with the same path and digest leave one record, unlike refusals that have
// no digest to carry.
TEST_F(VerifyTest, TheSameRefusalWithADigestIsRecordedOnce) {
  Load();
  Bytes file = PlainImage();
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  ASSERT_EQ(Records().size(), 1u);
  // Named by the text form of its device path.
  EXPECT_EQ(Records()[0].name, u"PciRoot(0x0)/Pci(0x1F,0x2)/\\EFI\\app.efi");
}

// Without the signature service no digest can be made, so the record's signature is empty. Such
// records are not merged, and two refusals leave two.
TEST_F(VerifyTest, RefusalsWithoutAListAreRecordedEachTime) {
  Load(/*installService=*/false);
  Bytes file = PlainImage();
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_POLICY_FAILED);
  EXPECT_TRUE(records[1].signature.empty());
}

// Ten bytes cannot even hold a DOS header, and BrokenHeaders shows such input refused when checks
// are on. Success with no record means the image's content plays no part in this mode.
TEST_F(VerifyTest, SecureBootOffAndNoAuditLetsEverythingRunUnrecorded) {
  Global(u"SecureBoot", 0);
  Load();
  Bytes junk(10, 0x41);
  EXPECT_EQ(Verify(junk), EFI_SUCCESS);
  EXPECT_TRUE(Records().empty());
}

TEST_F(VerifyTest, AuditModeRecordsEachDigestAndLetsTheImageRun) {
  Global(u"SecureBoot", 0);
  Global(u"AuditMode", 1);
  Load();
  Bytes file = PlainImage();
  EXPECT_EQ(Verify(file), EFI_SUCCESS);
  auto records = Records();
  // One record per digest; the final refusal repeats the SHA-512 one and is not added.
  ASSERT_EQ(records.size(), 3u);
  for (const Record &r : records)
    EXPECT_EQ(r.action, EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  EXPECT_EQ(ListData(records[0]), AuthenticodeDigest(file, "sha256"));
  EXPECT_EQ(ListData(records[2]), AuthenticodeDigest(file, "sha512"));
}

// Only the value 1 turns on audit behaviour. With 2, checking still takes place although
// SecureBoot is 0, but the image is refused and leaves one record instead of three.
TEST_F(VerifyTest, AuditModeOtherThanOneChecksButEnforces) {
  Global(u"SecureBoot", 0);
  Global(u"AuditMode", 2);
  Load();
  Bytes file = PlainImage();
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  EXPECT_EQ(Records().size(), 1u);
}

struct HeaderCase {
  const char *name;
  Bytes file;
};

class BrokenHeaders : public VerifyTest, public ::testing::WithParamInterface<HeaderCase> {};

// The empty signature and the UNTESTED action show that the refusal comes from the headers, before
// any digest is looked up.
TEST_P(BrokenHeaders, AreRefusedUntested) {
  Load();
  Bytes file = GetParam().file;
  EXPECT_EQ(Verify(file), EFI_ACCESS_DENIED);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_UNTESTED);
  EXPECT_TRUE(records[0].signature.empty());
}

Bytes WithLfanew(uint32_t v) {
  Bytes f = PlainImage();
  // Offset 60 holds e_lfanew, the DOS header field that gives the file offset of the PE header.
  std::memcpy(&f[60], &v, 4);
  return f;
}
Bytes CertificateTablePastEnd() {
  Bytes f = test_support::PeImageBuilder().AddSection(0x200).CertificateTable(Bytes(16, 0)).Build();
  // The certificate table ends the file, so cutting 8 bytes leaves its directory entry promising
  // 16 bytes where only 8 remain.
  f.resize(f.size() - 8);
  return f;
}
Bytes Machine(uint16_t m) { return test_support::PeImageBuilder().Machine(m).AddSection(0x200).Build(); }

// 63 bytes is one short of a full DOS header. The 4096-byte case is long enough, so it has to fail
// on its content and not on its size.
INSTANTIATE_TEST_SUITE_P(Rows, BrokenHeaders,
                         ::testing::Values(HeaderCase{"SmallerThan64", Bytes(63, 0)},
                                           HeaderCase{"NotPe", Bytes(4096, 0x41)},
                                           HeaderCase{"LfanewPastEnd", WithLfanew(0x7FFFFFF0)},
                                           HeaderCase{"CertificateTablePastEnd", CertificateTablePastEnd()},
                                           HeaderCase{"UnknownMachine", Machine(0x1234)}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace warden_verify
