// An image digest that cannot be computed (the signature service's hash
// fails, or memory runs out for the section sort) leaves the image's dbx
// digest checks undone. Whatever passed before that, the image is refused and
// recorded as untested; audit mode records the same and lets it run.
#include <ostream>

#include "SecondSignature.h"
#include "SignedImages.h"
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace warden_verify {
namespace {

using fwtest::PrintTo;

using test_support::AuthenticodeDigest;

struct FailureCase {
  const char *name;
  bool signedImage;      // signed by a certificate in db
  bool revokedSecond;    // and by a second one, in dbx
  const char *dbDigest;  // digest algorithm listed in db ("" none)
  size_t failHashFrom;   // HashData call (0-based) from which the service fails
  uint8_t auditMode;
  EFI_STATUS expected;
  uint32_t action;  // of the last record
};

class DigestFailure : public VerifyTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DigestFailure, RefusesTheImageAsUntested) {
  const FailureCase &c = GetParam();
  const Signer &signer = SelfSigned("signer");
  Bytes image = c.signedImage ? SignWith("sbsign", signer, PlainImage()) : PlainImage();
  if (c.revokedSecond) image = AddSecondSignature(SelfSigned("revoked"), PlainImage(), image);
  ASSERT_FALSE(image.empty()) << "a signing tool failed";
  if (c.signedImage) Db(u"db", SignatureList(gEfiCertX509Guid, {signer.der}));
  if (c.revokedSecond) Db(u"dbx", SignatureList(gEfiCertX509Guid, {SelfSigned("revoked").der}));
  if (*c.dbDigest) {
    const std::string algorithm = c.dbDigest;
    Db(u"db", SignatureList(algorithm == "sha256" ? gEfiCertSha256Guid : gEfiCertSha384Guid,
                            {AuthenticodeDigest(image, c.dbDigest)}));
  }
  if (c.auditMode) Global(u"AuditMode", c.auditMode);
  service.FailHashFrom(c.failHashFrom, EFI_OUT_OF_RESOURCES);
  Load();
  EXPECT_EQ(Verify(image), c.expected);
  auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().action, c.action);
  EXPECT_TRUE(records.back().signature.empty()) << "no digest to record";
  EXPECT_EQ(records.back().path, path);
  if (c.expected != EFI_SUCCESS) {
    EXPECT_EQ(records.size(), 1u);
  }
  // Nothing was verified: the db certificate's place is not published.
  EXPECT_EQ(p.FindConfigurationTable(kVerifiedCertLocationGuid), nullptr);
}

// HashData calls of a signed image: 0 the signature's SHA-256 (reused by the
// digest pass), 1 SHA-384, 2 SHA-512; of an unsigned one 0 SHA-256, 1 SHA-384;
// of a twice signed one 0 and 1 the SHA-256 of each signature.
INSTANTIATE_TEST_SUITE_P(Rows, DigestFailure,
                         ::testing::Values(FailureCase{"SignedInDbSha384Fails", true, false, "", 1, 0,
                                                       EFI_ACCESS_DENIED, EFI_IMAGE_EXECUTION_AUTH_UNTESTED},
                                           FailureCase{"SignedInDbSha512Fails", true, false, "", 2, 0,
                                                       EFI_ACCESS_DENIED, EFI_IMAGE_EXECUTION_AUTH_UNTESTED},
                                           FailureCase{"Sha256InDbSha384Fails", false, false, "sha256", 1, 0,
                                                       EFI_ACCESS_DENIED, EFI_IMAGE_EXECUTION_AUTH_UNTESTED},
                                           // The revoked signer's entry cannot be checked against dbx.
                                           FailureCase{"SecondSignatureUnhashable", true, true, "", 1, 0,
                                                       EFI_ACCESS_DENIED, EFI_IMAGE_EXECUTION_AUTH_UNTESTED},
                                           FailureCase{"AuditModeRecordsAndRuns", true, false, "", 1, 1, EFI_SUCCESS,
                                                       EFI_IMAGE_EXECUTION_AUTH_UNTESTED},
                                           // Nothing had passed: refused with the finding so far (the SHA-256
                                           // digest was not found), as before.
                                           FailureCase{"NothingPassedSha384Fails", false, false, "", 1, 0,
                                                       EFI_ACCESS_DENIED, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED}),
                         fwtest::CaseName());

}  // namespace
}  // namespace warden_verify
