// Timestamps that dbt vouches for, end to end: a signer revoked in dbx by
// a certificate-hash entry with a time of revocation still runs what it
// signed before that time, as a timestamp from an authority in dbt shows;
// a timestamp that does not cover the signature, or does not verify, shows
// nothing.
#include "SignedImages.h"
#include "Timestamps.h"
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace warden_verify {
namespace {

using fwtest::PrintTo;

constexpr const char *kTokenOid = "1.3.6.1.4.1.311.3.3.1";
constexpr const char *kCountersignatureOid = "1.2.840.113549.1.9.6";
constexpr int64_t kSigningTime = 1600000000;  // 2020-09-13 12:26:40 UTC

class Timestamped : public VerifyTest {
 protected:
  Timestamped()
      : ca(SelfSigned("code-ca")),
        leaf(IssuedBy("code-leaf", ca, Role::CodeSigner)),
        tsaCa(SelfSigned("tsa-ca")),
        tsa(IssuedBy("tsa", tsaCa, Role::TimeStamping)) {}

  // db holds the code CA, dbt what is named, dbx the leaf's hash revoked
  // from revokedAt; the image must verify before dbx names the leaf.
  void Judge(Bytes &image, const Signer *dbt, const EFI_TIME &revokedAt) {
    Db(u"db", SignatureList(gEfiCertX509Guid, {ca.der}));
    if (dbt != nullptr) Db(u"dbt", SignatureList(gEfiCertX509Guid, {dbt->der}));
    Load();
    ASSERT_EQ(Verify(image), EFI_SUCCESS);
    Db(u"dbx", SignatureList(gEfiCertX509Sha256Guid, {CertificateHashEntry("sha256", RawTbs(leaf.der), revokedAt)}));
  }

  const Signer &ca, &leaf, &tsaCa, &tsa;
};

// osslsigncode's own RFC 3161 authority stamps the signature at kSigningTime.
struct StampCase {
  const char *name;
  const char *dbt;  // "tsa-ca", "tsa", "stranger", or "" for no dbt
  int64_t revokedAt;
  EFI_STATUS expected;
};

class OsslsigncodeTimestamp : public Timestamped, public ::testing::WithParamInterface<StampCase> {};

TEST_P(OsslsigncodeTimestamp, SpeaksForTheSignatureWhenDbtVouchesForItsAuthority) {
  const StampCase &c = GetParam();
  Bytes image = Osslsign(
      leaf, PlainImage(),
      {.certs = PemFile({&leaf, &ca}), .tsa = &tsa, .tsaCerts = PemFile({&tsa, &tsaCa}), .tsaTime = kSigningTime});
  ASSERT_FALSE(image.empty());
  const std::string dbt = c.dbt;
  const Signer *vouching = dbt.empty() ? nullptr : dbt == "tsa" ? &tsa : dbt == "tsa-ca" ? &tsaCa : &SelfSigned(dbt);
  ASSERT_NO_FATAL_FAILURE(Judge(image, vouching, UtcTime(c.revokedAt)));
  EXPECT_EQ(Verify(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OsslsigncodeTimestamp,
    ::testing::Values(StampCase{"RevokedASecondAfterSigning", "tsa-ca", kSigningTime + 1, EFI_SUCCESS},
                      StampCase{"RevokedAtTheSigningTime", "tsa-ca", kSigningTime, EFI_ACCESS_DENIED},
                      StampCase{"RevokedAnHourBeforeSigning", "tsa-ca", kSigningTime - 3600, EFI_ACCESS_DENIED},
                      StampCase{"DbtHoldsTheAuthorityItself", "tsa", kSigningTime + 86400, EFI_SUCCESS},
                      StampCase{"DbtHoldsAStranger", "stranger", kSigningTime + 86400, EFI_ACCESS_DENIED},
                      StampCase{"NoDbt", "", kSigningTime + 86400, EFI_ACCESS_DENIED}),
    fwtest::CaseName());

// Timestamps made here and put into an osslsigncode signature: RFC 3161
// tokens from `openssl ts` (stamped now) and PKCS#9 countersignatures.
enum class Stamp { Token, Countersignature };
struct EditCase {
  const char *name;
  Stamp stamp;
  bool overSignature;       // the imprint/messageDigest covers the signature value
  uint8_t choice;           // a CertificateChoices tag to add to the token's set (0 none)
  bool carryTsaCa;          // the token carries the authority's issuer
  const char *genTimeYear;  // rewrites the token's genTime year ("" keeps it)
  EFI_TIME revokedAt;
  EFI_STATUS expected;
};

constexpr EFI_TIME Year(uint16_t y) { return EFI_TIME{y, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}; }

class TimestampEdits : public Timestamped, public ::testing::WithParamInterface<EditCase> {};

TEST_P(TimestampEdits, CountOnlyWhenTheyCoverTheSignatureAndVerify) {
  const EditCase &c = GetParam();
  Bytes signed_ = Osslsign(leaf, PlainImage(), {.certs = PemFile({&leaf, &ca})});
  ASSERT_FALSE(signed_.empty());
  const Bytes pkcs7 = SignatureOf(signed_);
  const Bytes value = SignatureValue(pkcs7);
  ASSERT_FALSE(value.empty());
  const Bytes covered = c.overSignature ? value : Bytes{'o', 't', 'h', 'e', 'r'};
  Bytes edited;
  if (c.stamp == Stamp::Token) {
    Bytes token = TokenOver(covered, tsa, c.carryTsaCa ? tsaCa.cert : "");
    ASSERT_FALSE(token.empty());
    if (c.choice == 0xA3)
      token = WithCertificateChoice(token, OtherCertificateChoice());
    else if (c.choice != 0)
      token = WithCertificateChoice(token, AttributeCertificateChoice(c.choice));
    if (*c.genTimeYear) token = WithGenTimeYear(token, c.genTimeYear);
    ASSERT_FALSE(token.empty());
    edited = WithUnsignedAttribute(pkcs7, kTokenOid, token);
  } else {
    const Bytes counter = Countersignature(covered, tsa, kSigningTime);
    ASSERT_FALSE(counter.empty());
    edited = WithUnsignedAttribute(WithCertificate(pkcs7, tsa.der), kCountersignatureOid, counter);
  }
  ASSERT_FALSE(edited.empty());
  Bytes image = WithSignature(signed_, edited);
  ASSERT_NO_FATAL_FAILURE(Judge(image, &tsaCa, c.revokedAt));
  EXPECT_EQ(Verify(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimestampEdits,
    ::testing::Values(
        EditCase{"TokenOverTheSignature", Stamp::Token, true, 0, true, "", Year(2099), EFI_SUCCESS},
        EditCase{"TokenWithoutTheAuthorityIssuer", Stamp::Token, true, 0, false, "", Year(2099), EFI_SUCCESS},
        EditCase{"TokenSignedAfterTheRevocation", Stamp::Token, true, 0, true, "", Year(2010), EFI_ACCESS_DENIED},
        EditCase{"TokenOverOtherBytes", Stamp::Token, false, 0, true, "", Year(2099), EFI_ACCESS_DENIED},
        // The genTime is signed: an earlier one no longer verifies.
        EditCase{"TokenWithAnEarlierGenTime", Stamp::Token, true, 0, true, "2001", Year(2010), EFI_ACCESS_DENIED},
        // Public authorities' tokens carry choices that are not X.509 certificates.
        EditCase{"TokenCarryingAV1AttributeCertificate", Stamp::Token, true, 0xA1, true, "", Year(2099), EFI_SUCCESS},
        EditCase{"TokenCarryingAV2AttributeCertificate", Stamp::Token, true, 0xA2, true, "", Year(2099), EFI_SUCCESS},
        EditCase{"TokenCarryingAnOtherFormatCertificate", Stamp::Token, true, 0xA3, true, "", Year(2099), EFI_SUCCESS},
        EditCase{"TokenCarryingAnAttributeCertificateOverOtherBytes", Stamp::Token, false, 0xA2, true, "", Year(2099),
                 EFI_ACCESS_DENIED},
        EditCase{"TokenCarryingAnAttributeCertificateSignedLate", Stamp::Token, true, 0xA2, true, "", Year(2010),
                 EFI_ACCESS_DENIED},
        EditCase{"CountersignatureOverTheSignature", Stamp::Countersignature, true, 0, false, "", Year(2021),
                 EFI_SUCCESS},
        EditCase{"CountersignatureSignedAfterTheRevocation", Stamp::Countersignature, true, 0, false, "", Year(2020),
                 EFI_ACCESS_DENIED},
        EditCase{"CountersignatureOverOtherBytes", Stamp::Countersignature, false, 0, false, "", Year(2021),
                 EFI_ACCESS_DENIED}),
    fwtest::CaseName());

}  // namespace
}  // namespace warden_verify
