// What the verification takes from db, dbx and dbt: a database that cannot be
// read allows nothing, lists of a type a lookup does not know are passed
// over, a SHA-1 list is never taken for the image's digest, a signature
// naming an unknown digest algorithm is not checked at all, and the
// revocation time of a certificate-digest entry is read after its hash.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "support/CaseName.h"
#include "warden/verify/ImageDigest.h"
#include "warden/verify/VerifyState.h"
#include "warden_units/VerifyUnits.h"

namespace warden_units {
namespace {

using test_support::AuthenticodeDigest;
using warden_verify::ListData;

const Bytes kGood = Label("good");
const Bytes kCert = Label("db-cert");
const Bytes kTsa = Label("tsa-cert");
constexpr uint32_t kRevokedAt = 1577836800;  // 2020-01-01 00:00:00

Bytes Time(const EFI_TIME &t) {
  Bytes b(sizeof t);
  std::memcpy(b.data(), &t, sizeof t);
  return b;
}
const EFI_TIME k2020 = {2020, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// ---- Unreadable databases ----

enum class Allowed { BySignature, ByDigest, BySignatureMadeBeforeRevocation };

struct ReadCase {
  const char *name;
  Allowed allowed;
  const char16_t *faulty;  // the database whose reads fail, none when null
  EFI_STATUS fault;
  EFI_STATUS expected;
};
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class UnreadableDatabase : public VerifyUnitTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(UnreadableDatabase, AllowsNothing) {
  const ReadCase &c = GetParam();
  Bytes image = ImageWith(Table({SignatureEntry(kGood)}));
  if (c.allowed == Allowed::ByDigest) {
    Db(u"db", SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(image, "sha256")}));
  } else {
    Db(u"db", SignatureList(gEfiCertX509Guid, {kCert}));
    service.Vouches(kGood, kCert);
  }
  if (c.allowed == Allowed::BySignatureMadeBeforeRevocation) {
    Bytes entry(32, 0xFF);
    const Bytes when = Time(k2020);
    entry.insert(entry.end(), when.begin(), when.end());
    Db(u"dbx", SignatureList(gEfiCertX509Sha256Guid, {entry}));
    service.Revokes(kGood, entry);
    Db(u"dbt", SignatureList(gEfiCertX509Guid, {kTsa}));
    service.Stamps(kGood, kTsa, kRevokedAt - 1);
  }
  if (c.faulty != nullptr) p.Vars().SetReadFault(c.faulty, gEfiImageSecurityDatabaseGuid, c.fault);
  EXPECT_EQ(Verify(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadableDatabase,
    ::testing::Values(
        ReadCase{"signature_db_readable", Allowed::BySignature, nullptr, EFI_SUCCESS, EFI_SUCCESS},
        ReadCase{"signature_db_device_error", Allowed::BySignature, u"db", EFI_DEVICE_ERROR, EFI_ACCESS_DENIED},
        ReadCase{"signature_db_security_violation", Allowed::BySignature, u"db", EFI_SECURITY_VIOLATION,
                 EFI_ACCESS_DENIED},
        ReadCase{"signature_db_not_found", Allowed::BySignature, u"db", EFI_NOT_FOUND, EFI_ACCESS_DENIED},
        ReadCase{"digest_db_readable", Allowed::ByDigest, nullptr, EFI_SUCCESS, EFI_SUCCESS},
        ReadCase{"digest_db_device_error", Allowed::ByDigest, u"db", EFI_DEVICE_ERROR, EFI_ACCESS_DENIED},
        ReadCase{"timestamp_dbt_readable", Allowed::BySignatureMadeBeforeRevocation, nullptr, EFI_SUCCESS, EFI_SUCCESS},
        ReadCase{"timestamp_dbt_device_error", Allowed::BySignatureMadeBeforeRevocation, u"dbt", EFI_DEVICE_ERROR,
                 EFI_ACCESS_DENIED}),
    fwtest::CaseName());

// ---- Lists a lookup does not know ----

TEST_F(VerifyUnitTest, AnUnknownListInDbxIsPassedOverAndTheNextListStillRevokesTheSignature) {
  Bytes image = ImageWith(Table({SignatureEntry(kGood)}));
  Db(u"db", SignatureList(gEfiCertX509Guid, {kCert}));
  service.Vouches(kGood, kCert);
  const Bytes unknown = SignatureList(test_support::TestGuid(9), {Label("unknown-entry")});
  Db(u"dbx", unknown);
  ASSERT_EQ(Verify(image), EFI_SUCCESS) << "the unknown list alone forbids nothing";

  Bytes dbx = unknown;
  const Bytes revoking = SignatureList(gEfiCertX509Guid, {Label("bad-cert")});
  dbx.insert(dbx.end(), revoking.begin(), revoking.end());
  Db(u"dbx", dbx);
  service.Revokes(kGood, Label("bad-cert"));
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  for (const auto &call : service.Calls()) EXPECT_NE(call.entry, Label("unknown-entry")) << "not an entry to check";
}

TEST_F(VerifyUnitTest, AnUnknownListInDbxIsPassedOverAndTheNextListStillRevokesTheDigest) {
  Bytes image = ImageWith(Table({SignatureEntry(kGood)}));
  Db(u"db", SignatureList(gEfiCertX509Guid, {kCert}));
  service.Vouches(kGood, kCert);
  // The signature names SHA-384, so only the digest pass looks for SHA-256.
  service.NamesAlgorithm(kGood, 2);
  Bytes dbx = SignatureList(test_support::TestGuid(9), {Bytes(32, 0)});
  const Bytes listed = SignatureList(gEfiCertSha256Guid, {AuthenticodeDigest(image, "sha256")});
  dbx.insert(dbx.end(), listed.begin(), listed.end());
  Db(u"dbx", dbx);
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ListData(records[0]), AuthenticodeDigest(image, "sha256"));
}

// ---- A signature over a SHA-1 digest ----

struct Sha1Case {
  const char *name;
  bool listedInDb;  // db lists the image's SHA-1 digest (else dbx does and db vouches for the signature)
  EFI_STATUS expected;
};
void PrintTo(const Sha1Case &c, std::ostream *os) { *os << c.name; }

class Sha1Signature : public VerifyUnitTest, public ::testing::WithParamInterface<Sha1Case> {};

TEST_P(Sha1Signature, IsNeverMatchedByASha1DigestList) {
  const Sha1Case &c = GetParam();
  Bytes image = ImageWith(Table({SignatureEntry(kGood)}));
  service.NamesAlgorithm(kGood, 0);
  const Bytes sha1 = SignatureList(gEfiCertSha1Guid, {AuthenticodeDigest(image, "sha1")});
  if (c.listedInDb) {
    Db(u"db", sha1);
  } else {
    Db(u"db", SignatureList(gEfiCertX509Guid, {kCert}));
    service.Vouches(kGood, kCert);
    Db(u"dbx", sha1);
  }
  EXPECT_EQ(Verify(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lists, Sha1Signature,
                         ::testing::Values(Sha1Case{"listed_in_db_allows_nothing", true, EFI_ACCESS_DENIED},
                                           Sha1Case{"listed_in_dbx_forbids_nothing", false, EFI_SUCCESS}),
                         fwtest::CaseName());

// ---- A signature naming an unknown digest algorithm ----

struct AlgorithmCase {
  const char *name;
  uint8_t index;
};
void PrintTo(const AlgorithmCase &c, std::ostream *os) { *os << c.name; }

class UnknownAlgorithm : public VerifyUnitTest, public ::testing::WithParamInterface<AlgorithmCase> {};

TEST_P(UnknownAlgorithm, IsUnsupportedAndItsSignatureIsNotChecked) {
  const Bytes odd = Label("odd-signature");
  service.NamesAlgorithm(odd, GetParam().index);
  // db would vouch for it under any digest it was handed.
  Bytes image = ImageWith(Table({SignatureEntry(odd)}));
  Db(u"db", SignatureList(gEfiCertX509Guid, {kCert}));
  service.Vouches(odd, kCert);
  EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
  for (const auto &call : service.Calls()) {
    EXPECT_NE(call.operation, SIGNATURE_OP_VERIFY_DB);
    EXPECT_NE(call.operation, SIGNATURE_OP_REVOKED_BY_DBX);
  }
  // Only the digest pass hashed the image: SHA-256, SHA-384, SHA-512.
  EXPECT_EQ(service.Hashes().size(), 3u);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  EXPECT_EQ(ListData(records[0]), AuthenticodeDigest(image, "sha512"));

  // Asked directly, with the image still in VerifyState: nothing is hashed.
  Bytes signedData = odd;
  const size_t hashes = service.Hashes().size();
  VerifyState.HashIndex = HASH_INDEX_NONE;
  BOOLEAN digestFailed = TRUE;
  EXPECT_EQ(DigestBySignedData(signedData.data(), signedData.size(), &digestFailed), EFI_UNSUPPORTED);
  EXPECT_FALSE(digestFailed);
  EXPECT_EQ(VerifyState.HashIndex, HASH_INDEX_NONE);
  EXPECT_EQ(service.Hashes().size(), hashes);
}

INSTANTIATE_TEST_SUITE_P(Indexes, UnknownAlgorithm,
                         ::testing::Values(AlgorithmCase{"index_4", 4}, AlgorithmCase{"index_5", 5},
                                           AlgorithmCase{"index_255", 255}),
                         fwtest::CaseName());

// ---- Revocation times of certificate-digest entries ----

struct RevocationCase {
  const char *name;
  EFI_GUID type;
  size_t hashSize;
  size_t timeBytes;  // of the EFI_TIME after the hash (16 whole, fewer cut short)
  uint32_t signingTime;
  EFI_STATUS expected;
};
void PrintTo(const RevocationCase &c, std::ostream *os) { *os << c.name; }

class RevocationTime : public VerifyUnitTest, public ::testing::WithParamInterface<RevocationCase> {};

TEST_P(RevocationTime, IsReadAfterTheWholeHash) {
  const RevocationCase &c = GetParam();
  Bytes image = ImageWith(Table({SignatureEntry(kGood)}));
  Db(u"db", SignatureList(gEfiCertX509Guid, {kCert}));
  service.Vouches(kGood, kCert);
  // Hash bytes of 0xFF read as a time would be month 255: no time at all.
  Bytes entry(c.hashSize, 0xFF);
  const Bytes when = Time(k2020);
  entry.insert(entry.end(), when.begin(), when.begin() + static_cast<long>(c.timeBytes));
  Db(u"dbx", SignatureList(c.type, {entry}));
  service.Revokes(kGood, entry);
  Db(u"dbt", SignatureList(gEfiCertX509Guid, {kTsa}));
  service.Stamps(kGood, kTsa, c.signingTime);
  EXPECT_EQ(Verify(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RevocationTime,
    ::testing::Values(
        RevocationCase{"sha256_signed_before", gEfiCertX509Sha256Guid, 32, 16, kRevokedAt - 1, EFI_SUCCESS},
        RevocationCase{"sha256_signed_at", gEfiCertX509Sha256Guid, 32, 16, kRevokedAt, EFI_ACCESS_DENIED},
        RevocationCase{"sha384_signed_before", gEfiCertX509Sha384Guid, 48, 16, kRevokedAt - 1, EFI_SUCCESS},
        RevocationCase{"sha384_signed_at", gEfiCertX509Sha384Guid, 48, 16, kRevokedAt, EFI_ACCESS_DENIED},
        RevocationCase{"sha512_signed_before", gEfiCertX509Sha512Guid, 64, 16, kRevokedAt - 1, EFI_SUCCESS},
        RevocationCase{"sha512_signed_at", gEfiCertX509Sha512Guid, 64, 16, kRevokedAt, EFI_ACCESS_DENIED},
        // Too short to hold the whole time: revoked whenever signed.
        RevocationCase{"sha384_time_cut_short", gEfiCertX509Sha384Guid, 48, 15, kRevokedAt - 1, EFI_ACCESS_DENIED},
        RevocationCase{"sha512_time_cut_short", gEfiCertX509Sha512Guid, 64, 8, kRevokedAt - 1, EFI_ACCESS_DENIED}),
    fwtest::CaseName());

}  // namespace
}  // namespace warden_units
