// dbx certificate-hash entries (EFI_CERT_X509_SHA256/384/512) against the
// chains of real signatures: the hash is of the to-be-signed part as the
// certificate encodes it, and it reaches every certificate of the chain,
// the db certificate the chain ends at included.
#include <algorithm>

#include "DerEdit.h"
#include "SignedImages.h"
#include "Timestamps.h"
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace warden_verify {
namespace {

using fwtest::PrintTo;

const EFI_GUID &CertificateHashType(const std::string &algorithm) {
  return algorithm == "sha256"   ? gEfiCertX509Sha256Guid
         : algorithm == "sha384" ? gEfiCertX509Sha384Guid
                                 : gEfiCertX509Sha512Guid;
}

Bytes HashList(const std::string &algorithm, const Bytes &tbs) {
  return SignatureList(CertificateHashType(algorithm), {CertificateHashEntry(algorithm, tbs)});
}

bool Carries(const Bytes &image, const Bytes &bytes) {
  return std::search(image.begin(), image.end(), bytes.begin(), bytes.end()) != image.end();
}

// A certificate whose TBS is valid BER but not DER, signed again so it
// still chains: the leaf that signs, or the authority that db holds.
struct NonCanonicalCase {
  const char *name;
  bool authority;    // rewrite the authority (in db) instead of the leaf
  bool carryIssuer;  // the signature carries the authority too
  LongForm where;
  const char *algorithm;
};

class NonCanonicalTbs : public VerifyTest, public ::testing::WithParamInterface<NonCanonicalCase> {
 protected:
  void SetUp() override {
    const NonCanonicalCase &c = GetParam();
    const Signer &ca = SelfSigned("odd-ca");
    const Signer &leaf = IssuedBy("odd-leaf", ca, Role::CodeSigner);
    authority = c.authority ? NonCanonical(ca, ca, c.where) : ca;
    signer = c.authority ? leaf : NonCanonical(leaf, ca, c.where);
    odd = c.authority ? authority.der : signer.der;
    ASSERT_FALSE(odd.empty());
    ASSERT_NE(RawTbs(odd), ReencodedTbs(odd)) << "the rewritten TBS is still canonical";
    image = Osslsign(signer, PlainImage(), {.certs = c.carryIssuer ? PemFile({&signer, &authority}) : ""});
    ASSERT_FALSE(image.empty());
    if (!c.authority || c.carryIssuer) {
      ASSERT_TRUE(Carries(image, RawTbs(odd))) << "the signature re-encoded the TBS";
    }
    Db(u"db", SignatureList(gEfiCertX509Guid, {authority.der}));
    Load();
    ASSERT_EQ(Verify(image), EFI_SUCCESS) << "the rewritten certificate does not chain";
  }

  Signer authority, signer;
  Bytes odd, image;
};

TEST_P(NonCanonicalTbs, IsRevokedByTheHashOfItsOwnBytes) {
  Db(u"dbx", HashList(GetParam().algorithm, RawTbs(odd)));
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
}

// The canonical re-encoding is another byte string: its hash names a
// certificate that no one issued.
TEST_P(NonCanonicalTbs, IsNotRevokedByTheHashOfAFreshEncoding) {
  Db(u"dbx", HashList(GetParam().algorithm, ReencodedTbs(odd)));
  EXPECT_EQ(Verify(image), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, NonCanonicalTbs,
    ::testing::Values(NonCanonicalCase{"LeafTbsLengthPaddedSha256", false, false, LongForm::TbsHeader, "sha256"},
                      NonCanonicalCase{"LeafTbsLengthPaddedSha512", false, true, LongForm::TbsHeader, "sha512"},
                      NonCanonicalCase{"LeafVersionLongFormSha384", false, false, LongForm::Version, "sha384"},
                      NonCanonicalCase{"DbAuthorityTbsLengthPaddedSha256", true, false, LongForm::TbsHeader, "sha256"},
                      NonCanonicalCase{"DbAuthorityVersionLongFormSha256", true, false, LongForm::Version, "sha256"},
                      NonCanonicalCase{"CarriedDbAuthorityVersionLongFormSha512", true, true, LongForm::Version,
                                       "sha512"}),
    fwtest::CaseName());

// Which certificate dbx names, and in which form.
enum class Who { Root, Intermediate, Leaf, OtherDbRoot };
struct ChainCase {
  const char *name;
  bool viaIntermediate;  // root -> intermediate -> leaf, the intermediate carried
  bool carryRoot;
  Who revoked;
  const char *form;  // "sha256", "sha384", "sha512" or "certificate"
  EFI_STATUS expected;
};

class ChainRevocation : public VerifyTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainRevocation, ReachesEveryCertificateUpToTheDbOne) {
  const ChainCase &c = GetParam();
  const Signer &root = SelfSigned("chain-root");
  const Signer &other = SelfSigned("chain-other-root");
  const Signer &intermediate = IssuedBy("chain-intermediate", root, Role::Authority);
  const Signer &leaf = c.viaIntermediate ? IssuedBy("chain-deep-leaf", intermediate, Role::CodeSigner)
                                         : IssuedBy("chain-leaf", root, Role::CodeSigner);
  std::vector<const Signer *> carried{&leaf};
  if (c.viaIntermediate) carried.push_back(&intermediate);
  if (c.carryRoot) carried.push_back(&root);
  Bytes image = Osslsign(leaf, PlainImage(), {.certs = PemFile(carried)});
  ASSERT_FALSE(image.empty());
  Bytes db = SignatureList(gEfiCertX509Guid, {other.der});
  const Bytes rootList = SignatureList(gEfiCertX509Guid, {root.der});
  db.insert(db.end(), rootList.begin(), rootList.end());
  Db(u"db", db);
  Load();
  ASSERT_EQ(Verify(image), EFI_SUCCESS);

  const Signer &named = c.revoked == Who::Root           ? root
                        : c.revoked == Who::Intermediate ? intermediate
                        : c.revoked == Who::Leaf         ? leaf
                                                         : other;
  Db(u"dbx", std::string(c.form) == "certificate" ? SignatureList(gEfiCertX509Guid, {named.der})
                                                  : HashList(c.form, RawTbs(named.der)));
  EXPECT_EQ(Verify(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainRevocation,
    ::testing::Values(
        ChainCase{"DbRootNotCarriedSha256", false, false, Who::Root, "sha256", EFI_ACCESS_DENIED},
        ChainCase{"DbRootNotCarriedSha384", false, false, Who::Root, "sha384", EFI_ACCESS_DENIED},
        ChainCase{"DbRootNotCarriedSha512", false, false, Who::Root, "sha512", EFI_ACCESS_DENIED},
        ChainCase{"DbRootNotCarriedCertificate", false, false, Who::Root, "certificate", EFI_ACCESS_DENIED},
        ChainCase{"DbRootCarriedSha256", false, true, Who::Root, "sha256", EFI_ACCESS_DENIED},
        ChainCase{"LeafSha256", false, false, Who::Leaf, "sha256", EFI_ACCESS_DENIED},
        ChainCase{"AnotherDbRootSha256", false, false, Who::OtherDbRoot, "sha256", EFI_SUCCESS},
        ChainCase{"AnotherDbRootCertificate", false, false, Who::OtherDbRoot, "certificate", EFI_SUCCESS},
        ChainCase{"RootAboveIntermediateNotCarriedSha256", true, false, Who::Root, "sha256", EFI_ACCESS_DENIED},
        ChainCase{"RootAboveIntermediateNotCarriedCertificate", true, false, Who::Root, "certificate",
                  EFI_ACCESS_DENIED},
        ChainCase{"IntermediateSha384", true, false, Who::Intermediate, "sha384", EFI_ACCESS_DENIED},
        ChainCase{"IntermediateUnderCarriedRootSha256", true, true, Who::Intermediate, "sha256", EFI_ACCESS_DENIED}),
    fwtest::CaseName());

// BER's indefinite length around the whole signature: OpenSSL reads it, the
// service's DER reader cannot bound the certificates, so a hash entry is
// not known not to name one of them and counts as naming it.
TEST_F(VerifyTest, AHashEntryRevokesASignatureWhoseCertificatesCannotBeBounded) {
  const Signer &ca = SelfSigned("ber-ca");
  const Signer &leaf = IssuedBy("ber-leaf", ca, Role::CodeSigner);
  const Bytes signed_ = Osslsign(leaf, PlainImage(), {});
  ASSERT_FALSE(signed_.empty());
  const Bytes pkcs7 = SignatureOf(signed_);
  const auto outer = ReadDer(pkcs7);
  ASSERT_TRUE(outer.has_value());
  Bytes ber{0x30, 0x80};
  const Bytes content = outer->Content(pkcs7);
  ber.insert(ber.end(), content.begin(), content.end());
  ber.insert(ber.end(), {0x00, 0x00});
  Bytes image = WithSignature(signed_, ber);
  Db(u"db", SignatureList(gEfiCertX509Guid, {ca.der}));
  Load();
  ASSERT_EQ(Verify(image), EFI_SUCCESS) << "the BER signature does not verify";
  Db(u"dbx", HashList("sha256", RawTbs(SelfSigned("ber-stranger").der)));
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  Db(u"dbx", SignatureList(gEfiCertX509Guid, {SelfSigned("ber-stranger").der}));
  EXPECT_EQ(Verify(image), EFI_SUCCESS) << "a certificate entry is judged from OpenSSL's parse";
}

}  // namespace
}  // namespace warden_verify
