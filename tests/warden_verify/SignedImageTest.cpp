// Images signed by tools no one here wrote, against db and dbx; and the
// revocation-time rule of certificate-digest entries in dbx.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "SignedImages.h"
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace warden_verify {
namespace {

using fwtest::PrintTo;

struct ToolCase {
  const char *tool;
};
void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.tool; }
class SignedByTool : public VerifyTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(SignedByTool, RunsWithItsCertificateInDbAndNotWithItInDbx) {
  const Signer &signer = SelfSigned("signer");
  Bytes image = SignWith(GetParam().tool, signer, PlainImage());
  ASSERT_FALSE(image.empty()) << GetParam().tool << " failed";
  Db(u"db", SignatureList(gEfiCertX509Guid, {signer.der}));
  Load();
  EXPECT_EQ(Verify(image), EFI_SUCCESS);
  EXPECT_TRUE(Records().empty());
  const auto *location =
      static_cast<const VERIFIED_CERT_LOCATION *>(p.FindConfigurationTable(kVerifiedCertLocationGuid));
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(location->CertOffset, 28u);
  EXPECT_EQ(location->CertSize, 16u + signer.der.size());

  Db(u"dbx", SignatureList(gEfiCertX509Guid, {signer.der}));
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  EXPECT_EQ(ListData(records[0]), test_support::AuthenticodeDigest(image, "sha256"));
}

TEST_P(SignedByTool, IsRefusedByAnotherCertificate) {
  Bytes image = SignWith(GetParam().tool, SelfSigned("signer"), PlainImage());
  ASSERT_FALSE(image.empty());
  Db(u"db", SignatureList(gEfiCertX509Guid, {SelfSigned("stranger").der}));
  Load();
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
}

TEST_P(SignedByTool, ACorruptedImageIsRefused) {
  const Signer &signer = SelfSigned("signer");
  Bytes image = SignWith(GetParam().tool, signer, PlainImage());
  ASSERT_FALSE(image.empty());
  // One flipped bit changes the digest the signature covers, while the certificate table and db
  // stay intact, so the refusal must come from the digest comparison.
  image[0x450] ^= 1;  // section data
  Db(u"db", SignatureList(gEfiCertX509Guid, {signer.der}));
  Load();
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
}

INSTANTIATE_TEST_SUITE_P(Tools, SignedByTool, ::testing::Values(ToolCase{"sbsign"}, ToolCase{"osslsigncode"}),
                         [](const auto &info) { return std::string(info.param.tool); });

TEST_F(VerifyTest, ADbThatCannotBeReadAllowsNoSignature) {
  const Signer &signer = SelfSigned("signer");
  Bytes image = SignWith("sbsign", signer, PlainImage());
  ASSERT_FALSE(image.empty());
  Db(u"db", SignatureList(gEfiCertX509Guid, {signer.der}));
  Load();
  p.Vars().SetReadFault(u"db", gEfiImageSecurityDatabaseGuid, EFI_DEVICE_ERROR);
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  p.Vars().SetReadFault(u"db", gEfiImageSecurityDatabaseGuid, EFI_SUCCESS);
  EXPECT_EQ(Verify(image), EFI_SUCCESS);
}

TEST_F(VerifyTest, PaddingAfterTheLastEntryLeavesTheSignatureInsufficient) {
  const Signer &signer = SelfSigned("signer");
  Bytes image = SignWith("sbsign", signer, PlainImage());
  ASSERT_FALSE(image.empty());
  // Four more bytes in the table that no entry accounts for.
  uint32_t size;
  // 0x80 is where this image's PE header starts, and 0xAC is the security directory's Size field
  // in PE32+: 0x18 to the optional header, 0x70 to the data directories, 0x20 to entry four and 4
  // past its address.
  std::memcpy(&size, &image[0x80 + 0xAC], 4);
  size += 4;
  std::memcpy(&image[0x80 + 0xAC], &size, 4);
  // The file grows by the same four bytes, so the enlarged table still lies inside it.
  image.insert(image.end(), 4, 0);
  Db(u"db", SignatureList(gEfiCertX509Guid, {signer.der}));
  Load();
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  // The Authenticode digest leaves the certificate table out. Allowed by digest, the same padded
  // file runs, so the padding spoils its signature and not the image.
  Db(u"db", SignatureList(gEfiCertSha256Guid, {test_support::AuthenticodeDigest(image, "sha256")}));
  EXPECT_EQ(Verify(image), EFI_SUCCESS);
}

// dbx lists the signer's TBS hash revoked from a time; the service is told
// that the dbt timestamp says the image was signed at signingTime.
struct RevocationCase {
  const char *name;
  EFI_TIME revokedAt;
  bool timestamped;
  uint32_t signingTime;
  EFI_STATUS expected;
};

Bytes TbsHash(const Bytes &der) {
  // d2i_X509 advances the pointer it is given, hence the separate variable.
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  unsigned char *tbs = nullptr;
  const int n = i2d_re_X509_tbs(x, &tbs);
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(tbs, static_cast<size_t>(n), out.data(), &len, EVP_sha256(), nullptr);
  OPENSSL_free(tbs);
  X509_free(x);
  return out;
}

class RevocationTime : public VerifyTest, public ::testing::WithParamInterface<RevocationCase> {};

TEST_P(RevocationTime, ForbidsOnlyWhatWasSignedFromTheRevocationOn) {
  const RevocationCase &c = GetParam();
  const Signer &signer = SelfSigned("signer");
  Bytes image = SignWith("sbsign", signer, PlainImage());
  ASSERT_FALSE(image.empty());
  // The dbx entry is 48 bytes: the 32-byte SHA-256 of the TBS certificate, then the 16-byte
  // EFI_TIME from which it is revoked.
  Bytes entry = TbsHash(signer.der);
  Bytes when(16);
  std::memcpy(when.data(), &c.revokedAt, 16);
  entry.insert(entry.end(), when.begin(), when.end());
  Db(u"db", SignatureList(gEfiCertX509Guid, {signer.der}));
  Db(u"dbx", SignatureList(gEfiCertX509Sha256Guid, {entry}));
  Db(u"dbt", SignatureList(gEfiCertX509Guid, {SelfSigned("tsa").der}));
  // The signing commands add no timestamp, so the answer is made up here, for the dbt operation
  // alone; nullopt declines the others. A row with timestamped false ignores its signingTime.
  service.SetOverride([&c](const auto &op) -> std::optional<platform::dxe::SignatureServiceModel::Answer> {
    if (op.operation != SIGNATURE_OP_TIMESTAMP_BY_DBT) return std::nullopt;
    if (!c.timestamped) return platform::dxe::SignatureServiceModel::Answer{EFI_SECURITY_VIOLATION};
    return platform::dxe::SignatureServiceModel::Answer{EFI_SUCCESS, c.signingTime};
  });
  Load();
  EXPECT_EQ(Verify(image), c.expected);
}

constexpr EFI_TIME At(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  return EFI_TIME{y, mo, d, h, mi, s, 0, 0, 0, 0, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RevocationTime,
    ::testing::Values(RevocationCase{"SignedJustBefore2020", At(2020, 1, 1), true, 1577836799u, EFI_SUCCESS},
                      RevocationCase{"SignedAt2020", At(2020, 1, 1), true, 1577836800u, EFI_ACCESS_DENIED},
                      RevocationCase{"NoTimestamp", At(2020, 1, 1), false, 0, EFI_ACCESS_DENIED},
                      RevocationCase{"ZeroTimeRevokesAlways", EFI_TIME{}, true, 0, EFI_ACCESS_DENIED},
                      RevocationCase{"NegativeSigningTimeIsLate", At(2020, 1, 1), true, 0xFFFFFFFFu, EFI_ACCESS_DENIED},
                      // TimeToSeconds values: one second before each gives a pass.
                      RevocationCase{"Epoch", At(1970, 1, 1, 0, 0, 1), true, 0, EFI_SUCCESS},
                      RevocationCase{"LeapDay2000", At(2000, 3, 1), true, 951868799u, EFI_SUCCESS},
                      RevocationCase{"LeapDay2000Exact", At(2000, 3, 1), true, 951868800u, EFI_ACCESS_DENIED},
                      RevocationCase{"LeapDay2036", At(2036, 3, 1), true, 2087942399u, EFI_SUCCESS},
                      RevocationCase{"LeapDay2036Exact", At(2036, 3, 1), true, 2087942400u, EFI_ACCESS_DENIED},
                      // The signing time is signed 32-bit: from 2038-01-19 on it reads as negative, hence late.
                      RevocationCase{"SigningTimePast2038IsLate", At(2100, 3, 1), true, 0x80000000u, EFI_ACCESS_DENIED},
                      RevocationCase{"EndOfDay", At(1999, 12, 31, 23, 59, 59), true, 946684798u, EFI_SUCCESS},
                      RevocationCase{"Before1970Fails", At(1969, 12, 31), true, 0, EFI_ACCESS_DENIED},
                      RevocationCase{"Month13Fails", At(2020, 13, 1), true, 0, EFI_ACCESS_DENIED},
                      RevocationCase{"Hour24Fails", At(2020, 1, 1, 24), true, 0, EFI_ACCESS_DENIED}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace warden_verify
