// VERIFIED_CERT_LOCATION names the db entry that verified the last image
// that ran on a db certificate's word: it is installed once and then
// overwritten in place, and an image that was refused, whatever db said of
// its signature, never leaves its match for a later image to publish.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

#include "board/VerifiedCertLocation.h"
#include "support/CaseName.h"
#include "warden_units/VerifyUnits.h"

namespace warden_units {
namespace {

using test_support::AuthenticodeDigest;

// One X.509 list of two entries of 16 + 8 bytes: at 28 and 52.
const Bytes kFirstCert = Label("cert-one");
const Bytes kSecondCert = Label("cert-two");
constexpr uint32_t kEntrySize = 24;
constexpr uint32_t kFirstAt = 28;
constexpr uint32_t kSecondAt = 52;

class VerifiedLocation : public VerifyUnitTest {
 protected:
  void SetUp() override {
    VerifyUnitTest::SetUp();
    Db(u"db", SignatureList(gEfiCertX509Guid, {kFirstCert, kSecondCert}));
  }
  // An image signed once, the signature vouched for by the db entry.
  Bytes SignedImage(const std::string &signature, const Bytes &cert, uint8_t fill) {
    service.Vouches(Label(signature), cert);
    return ImageWith(Table({SignatureEntry(Label(signature))}), fill);
  }
  std::optional<VERIFIED_CERT_LOCATION> Published() const {
    const auto *location = static_cast<const VERIFIED_CERT_LOCATION *>(CertLocation());
    if (location == nullptr) return std::nullopt;
    return *location;
  }
  size_t Installs() const {
    const auto &log = p.ConfigTableLog();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const platform::ConfigTableChange &c) {
      return std::memcmp(&c.guid, &gVerifiedCertLocationGuid, sizeof c.guid) == 0;
    }));
  }
};

TEST_F(VerifiedLocation, IsInstalledOnceAndOverwrittenAtEveryDbMatch) {
  Bytes first = SignedImage("sig-one", kFirstCert, 0x11);
  Bytes second = SignedImage("sig-two", kSecondCert, 0x21);
  ASSERT_EQ(Verify(first), EFI_SUCCESS);
  const void *table = CertLocation();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Published()->CertOffset, kFirstAt);
  EXPECT_EQ(Published()->CertSize, kEntrySize);

  ASSERT_EQ(Verify(second), EFI_SUCCESS);
  EXPECT_EQ(CertLocation(), table) << "the same table, overwritten";
  EXPECT_EQ(Published()->CertOffset, kSecondAt);
  ASSERT_EQ(Verify(first), EFI_SUCCESS);
  EXPECT_EQ(CertLocation(), table);
  EXPECT_EQ(Published()->CertOffset, kFirstAt);
  EXPECT_EQ(Installs(), 1u);
}

TEST_F(VerifiedLocation, AnImageAllowedByItsDigestAlonePublishesNothing) {
  Bytes image = ImageWith(std::nullopt, 0x31);
  Db(u"db", SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(image, "sha256")}));
  ASSERT_EQ(Verify(image), EFI_SUCCESS);
  EXPECT_EQ(CertLocation(), nullptr);
}

// How the image whose signature db vouched for comes to be refused.
enum class Refusal { DigestInDbx, TableNotUsedUp, InAuditMode };

struct StaleCase {
  const char *name;
  Refusal refusal;
  bool earlierSuccess;  // an image verified by the second entry ran before
};
void PrintTo(const StaleCase &c, std::ostream *os) { *os << c.name; }

class StaleMatch : public VerifiedLocation, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleMatch, OfARefusedImageIsNotPublishedByTheNextImage) {
  const StaleCase &c = GetParam();
  if (c.earlierSuccess) {
    Bytes earlier = SignedImage("sig-two", kSecondCert, 0x41);
    ASSERT_EQ(Verify(earlier), EFI_SUCCESS);
    ASSERT_EQ(Published()->CertOffset, kSecondAt);
  }
  service.Vouches(Label("sig-one"), kFirstCert);
  Bytes table = Table({SignatureEntry(Label("sig-one"))});
  if (c.refusal == Refusal::TableNotUsedUp) table.insert(table.end(), 4, 0);
  Bytes refused = ImageWith(table, 0x11);
  // SHA-384: the signature's own SHA-256 digest is not in dbx, so db is asked.
  if (c.refusal != Refusal::TableNotUsedUp)
    Db(u"dbx", SignatureList(gEfiCertSha384Guid, {AuthenticodeDigest(refused, "sha384")}));
  if (c.refusal == Refusal::InAuditMode) Audit(1);
  EXPECT_EQ(Verify(refused), c.refusal == Refusal::InAuditMode ? EFI_SUCCESS : EFI_ACCESS_DENIED);
  EXPECT_FALSE(Records().empty()) << "refused";
  p.Vars().Erase(u"AuditMode", gEfiGlobalVariableGuid);

  // The next image runs on its digest alone.
  Bytes next = ImageWith(std::nullopt, 0x51);
  Bytes db = SignatureList(gEfiCertX509Guid, {kFirstCert, kSecondCert});
  const Bytes digest = SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(next, "sha256")});
  db.insert(db.end(), digest.begin(), digest.end());
  Db(u"db", db);
  ASSERT_EQ(Verify(next), EFI_SUCCESS);
  if (c.earlierSuccess) {
    ASSERT_TRUE(Published().has_value());
    EXPECT_EQ(Published()->CertOffset, kSecondAt) << "still the image that ran";
  } else {
    EXPECT_FALSE(Published().has_value()) << "no image ran on a db certificate";
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, StaleMatch,
                         ::testing::Values(StaleCase{"digest_in_dbx", Refusal::DigestInDbx, false},
                                           StaleCase{"digest_in_dbx_after_a_success", Refusal::DigestInDbx, true},
                                           StaleCase{"table_not_used_up", Refusal::TableNotUsedUp, false},
                                           StaleCase{"in_audit_mode", Refusal::InAuditMode, false},
                                           StaleCase{"in_audit_mode_after_a_success", Refusal::InAuditMode, true}),
                         fwtest::CaseName());

}  // namespace
}  // namespace warden_units
