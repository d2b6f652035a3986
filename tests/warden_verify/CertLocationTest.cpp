// VERIFIED_CERT_LOCATION speaks only for images that ran on a db
// certificate's word: a signed image that db vouched for but that was then
// refused leaves nothing behind for the next image to publish.
#include "SignedImages.h"
#include "VerifyFixture.h"

namespace warden_verify {
namespace {

using test_support::AuthenticodeDigest;

TEST_F(VerifyTest, ARefusedImageLeavesNoLocationForTheNextImageToPublish) {
  const Signer &signer = SelfSigned("signer");
  Bytes refused = SignWith("sbsign", signer, PlainImage());
  ASSERT_FALSE(refused.empty());
  Bytes next = test_support::PeImageBuilder().AddSection(0x400, 0x33).Build();
  // Signed before the driver loads, as the signing tools run outside the model.
  Bytes signedOnly = SignWith("sbsign", signer, test_support::PeImageBuilder().AddSection(0x400, 0x44).Build());
  ASSERT_FALSE(signedOnly.empty());
  Db(u"db", SignatureList(gEfiCertX509Guid, {signer.der}));
  Db(u"dbx", SignatureList(gEfiCertSha384Guid, {AuthenticodeDigest(refused, "sha384")}));
  Load();
  EXPECT_EQ(Verify(refused), EFI_ACCESS_DENIED);

  Bytes db = SignatureList(gEfiCertX509Guid, {signer.der});
  const Bytes digest = SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(next, "sha256")});
  db.insert(db.end(), digest.begin(), digest.end());
  Db(u"db", db);
  EXPECT_EQ(Verify(next), EFI_SUCCESS);
  EXPECT_EQ(p.FindConfigurationTable(kVerifiedCertLocationGuid), nullptr);

  // An image that runs on the certificate's word publishes it.
  EXPECT_EQ(Verify(signedOnly), EFI_SUCCESS);
  const auto *location =
      static_cast<const VERIFIED_CERT_LOCATION *>(p.FindConfigurationTable(kVerifiedCertLocationGuid));
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(location->CertOffset, 28u);
  EXPECT_EQ(location->CertSize, 16u + signer.der.size());
}

}  // namespace
}  // namespace warden_verify
