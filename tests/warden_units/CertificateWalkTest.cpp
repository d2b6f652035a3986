// The certificate-table walk, as the verification decides from it: a
// signature that db vouches for lets the image run only when the walk used
// the table up exactly; entries it cannot read stop it there, entries it
// does not check are stepped over.
#include <gtest/gtest.h>

#include <ostream>

#include "support/CaseName.h"
#include "support/DevicePathBuilder.h"
#include "warden_units/VerifyUnits.h"

namespace warden_units {
namespace {

const Bytes kGood = Label("good");  // 4 bytes: its entry is 12 long, 16 padded
const Bytes kCert = Label("db-cert");

Bytes Guid(const EFI_GUID &g) {
  Bytes b(sizeof g);
  std::memcpy(b.data(), &g, sizeof g);
  return b;
}

struct WalkCase {
  const char *name;
  Bytes table;
  EFI_STATUS expected;
};
void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

class CertificateWalk : public VerifyUnitTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(CertificateWalk, LetsTheImageRunOnlyWhenItIsUsedUpExactly) {
  const WalkCase &c = GetParam();
  Bytes image = ImageWith(c.table);
  Db(u"db", SignatureList(gEfiCertX509Guid, {kCert}));
  service.Vouches(kGood, kCert);
  EXPECT_EQ(Verify(image), c.expected);
  // Nothing but the good signature was ever taken for one.
  for (const auto &call : service.Calls()) {
    if (call.operation == SIGNATURE_OP_DIGEST_ALGORITHM) {
      EXPECT_EQ(call.signedData, kGood);
    }
  }
}

// An unknown type other than PKCS signed data and EFI GUID.
constexpr uint16_t kOtherType = 0x0003;

INSTANTIATE_TEST_SUITE_P(
    Tables, CertificateWalk,
    ::testing::Values(
        WalkCase{"one_signature", Table({SignatureEntry(kGood)}), EFI_SUCCESS},
        WalkCase{"signature_in_a_guid_entry", Table({GuidEntry(gEfiCertPkcs7Guid, kGood)}), EFI_SUCCESS},
        // The table ends with the entry's last byte; its padding would overshoot.
        WalkCase{"last_entry_overshoots_the_end", RawEntry(12, kPkcsSignedData, kGood), EFI_ACCESS_DENIED},
        WalkCase{"four_bytes_after_the_last_entry", Table({SignatureEntry(kGood), Bytes(4, 0)}), EFI_ACCESS_DENIED},
        // Eight bytes left stop the walk, whatever they hold.
        WalkCase{"eight_bytes_left_holding_a_header", Table({SignatureEntry(kGood), RawEntry(8, kOtherType, {})}),
                 EFI_ACCESS_DENIED},
        WalkCase{"signed_data_entry_of_length_8", Table({RawEntry(8, kPkcsSignedData, {}), SignatureEntry(kGood)}),
                 EFI_ACCESS_DENIED},
        WalkCase{"guid_entry_of_length_24",
                 Table({RawEntry(24, kEfiGuidCertificate, Guid(gEfiCertPkcs7Guid)), SignatureEntry(kGood)}),
                 EFI_ACCESS_DENIED},
        WalkCase{"entry_longer_than_the_table", RawEntry(17, kPkcsSignedData, kGood, 16), EFI_ACCESS_DENIED},
        WalkCase{"other_type_shorter_than_its_header", Table({RawEntry(4, kOtherType, {}, 16), SignatureEntry(kGood)}),
                 EFI_ACCESS_DENIED},
        // Entries that are not signatures the checks know are stepped over.
        WalkCase{"guid_entry_of_another_certificate_type",
                 Table({GuidEntry(test_support::TestGuid(7), Label("other")), SignatureEntry(kGood)}), EFI_SUCCESS},
        WalkCase{"guid_entry_of_another_type_last",
                 Table({SignatureEntry(kGood), GuidEntry(test_support::TestGuid(7), Label("x"))}), EFI_SUCCESS},
        WalkCase{"entry_of_an_unknown_type",
                 Table({RawEntry(16, kOtherType, Label("whatever")), SignatureEntry(kGood)}), EFI_SUCCESS},
        WalkCase{"entry_of_an_unknown_type_of_length_8", Table({RawEntry(8, kOtherType, {}), SignatureEntry(kGood)}),
                 EFI_SUCCESS},
        WalkCase{"entry_of_an_unknown_type_last",
                 Table({SignatureEntry(kGood), RawEntry(16, kOtherType, Label("whatever"))}), EFI_SUCCESS}),
    fwtest::CaseName());

}  // namespace
}  // namespace warden_units
