// In audit mode each signature's certificates are recorded: those it carries
// (operation 18) as a failed signature, its signer's chain (operation 17) as
// a passed one when the image stands verified at that moment, else as
// failed. The stand-in reports a different certificate for each operation and
// signature, so no record is dropped as a duplicate of another.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "support/CaseName.h"
#include "warden_units/VerifyUnits.h"

namespace warden_units {
namespace {

using warden_verify::ListData;
using warden_verify::ListType;

constexpr uint32_t kAuditFailed = EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
constexpr uint32_t kAuditPassed = EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;

enum class Verdict { Vouched, Unknown, Revoked };

struct AuditCase {
  const char *name;
  std::vector<Verdict> signatures;      // in table order
  std::vector<uint32_t> signerActions;  // of each signature's operation-17 record
};
void PrintTo(const AuditCase &c, std::ostream *os) { *os << c.name; }

class AuditCertificates : public VerifyUnitTest, public ::testing::WithParamInterface<AuditCase> {};

TEST_P(AuditCertificates, RecordTheSignerChainAsPassedOnlyWhileTheImageStandsVerified) {
  const AuditCase &c = GetParam();
  std::vector<Bytes> entries;
  for (size_t i = 0; i < c.signatures.size(); ++i) {
    const Bytes signature = Label("signature-" + std::to_string(i));
    entries.push_back(SignatureEntry(signature));
    if (c.signatures[i] == Verdict::Vouched) service.Vouches(signature, Label("db-cert"));
    if (c.signatures[i] == Verdict::Revoked) service.Revokes(signature, Label("dbx-cert"));
  }
  Bytes image = ImageWith(Table(entries));
  Db(u"db", SignatureList(gEfiCertX509Guid, {Label("db-cert")}));
  Db(u"dbx", SignatureList(gEfiCertX509Guid, {Label("dbx-cert")}));
  Audit(1);
  for (size_t i = 0; i < c.signatures.size(); ++i) {
    const Bytes signature = Label("signature-" + std::to_string(i));
    service.Reports(SIGNATURE_OP_ALL_CERTIFICATES, signature, {Label("carried-" + std::to_string(i))});
    service.Reports(SIGNATURE_OP_SIGNER_CERTIFICATES, signature, {Label("chain-" + std::to_string(i))});
  }
  EXPECT_EQ(Verify(image), EFI_SUCCESS);

  const auto records = Records();
  auto actionOf = [&](const Bytes &certificate) -> std::optional<uint32_t> {
    for (const Record &r : records) {
      const EFI_GUID type = ListType(r);
      if (ListData(r) == certificate && std::memcmp(&type, &gEfiCertX509Guid, sizeof type) == 0) return r.action;
    }
    return std::nullopt;
  };
  for (size_t i = 0; i < c.signatures.size(); ++i) {
    EXPECT_EQ(actionOf(Label("carried-" + std::to_string(i))), kAuditFailed) << "signature " << i;
    EXPECT_EQ(actionOf(Label("chain-" + std::to_string(i))), c.signerActions[i]) << "signature " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, AuditCertificates,
    ::testing::Values(
        AuditCase{"vouched", {Verdict::Vouched}, {kAuditPassed}},
        AuditCase{"not_vouched", {Verdict::Unknown}, {kAuditFailed}},
        AuditCase{"revoked", {Verdict::Revoked}, {kAuditFailed}},
        AuditCase{"vouched_then_not_vouched", {Verdict::Vouched, Verdict::Unknown}, {kAuditPassed, kAuditPassed}},
        AuditCase{"not_vouched_then_vouched", {Verdict::Unknown, Verdict::Vouched}, {kAuditFailed, kAuditPassed}},
        AuditCase{"vouched_then_revoked", {Verdict::Vouched, Verdict::Revoked}, {kAuditPassed, kAuditFailed}},
        AuditCase{"revoked_then_vouched", {Verdict::Revoked, Verdict::Vouched}, {kAuditFailed, kAuditPassed}}),
    fwtest::CaseName());

}  // namespace
}  // namespace warden_units
