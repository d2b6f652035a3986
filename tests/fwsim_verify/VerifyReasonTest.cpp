// What fwsim verify says decided, for the cases a person misreads most: an
// image changed after it was signed, a certificate hash revoked from a date,
// and a dbt timestamp that keeps a signature made before that date valid.
#include <cstring>

#include "VerifyFixture.h"
#include "platform/core/Text.h"
#include "support/CaseName.h"
#include "warden_verify/VerifyFixture.h"

namespace fwsim_verify {
namespace {

using fwtest::PrintTo;

// The EFI_TIME of a revocation (zone and daylight fields zero).
Bytes RevocationTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
                     uint8_t second = 0) {
  Bytes t(16, 0);
  std::memcpy(t.data(), &year, 2);
  t[2] = month, t[3] = day, t[4] = hour, t[5] = minute, t[6] = second;
  return t;
}

// A dbx of one EFI_CERT_X509_SHA256 entry: the signer's TBS hash, then when.
std::string CertHashDbx(const std::string &file, const Signer &signer, const Bytes &when) {
  Bytes entry = TbsSha256(signer);
  EXPECT_EQ(entry.size(), 32u);
  entry.insert(entry.end(), when.begin(), when.end());
  return WriteFile(file, warden_verify::SignatureList(gEfiCertX509Sha256Guid, {entry}));
}

std::string Hex(const Bytes &b) { return platform::HexBytes(b.data(), b.size()); }

std::string Signed(const std::string &name) {
  return SignWith("sbsign", SelfSigned("signer"), WriteFile(name + "-plain.efi", PlainImage()));
}

// 2020-01-01 00:00:00 UTC, and the second before it.
constexpr int64_t kRevoked = 1577836800;

std::string Timestamped(const std::string &name, int64_t when) {
  return SignTimestamped(SelfSigned("signer"), TimestampAuthority("tsa"), WriteFile(name + "-plain.efi", PlainImage()),
                         when);
}

TEST(VerifyReason, TheCertificateTableFieldsAreJsonNumbers) {
  const std::string image = Signed("numbers");
  ASSERT_FALSE(image.empty());
  const Verdict v = VerifyJson({"--db", SelfSigned("signer").der, image});
  ASSERT_EQ(v.run.exitCode, 0) << v.run.out << v.run.err;
  const nlohmann::json &signature = v.Image()["signatures"][0];
  EXPECT_EQ(signature["revision"], 0x200) << signature;
  EXPECT_EQ(signature["type"], 2) << signature;
  EXPECT_EQ(fwtest::NumbersAsStrings(v.json), std::vector<std::string>{});
}

TEST(VerifyReason, AnImageChangedAfterSigningSaysSo) {
  const std::string image = Signed("changed");
  ASSERT_FALSE(image.empty());
  Bytes bytes = ReadFile(image);
  bytes[0x450] ^= 1;  // inside the first section
  const Verdict v = VerifyJson({"--db", SelfSigned("signer").der, WriteFile("changed.efi", bytes)});
  ASSERT_EQ(v.run.exitCode, 1) << v.run.out << v.run.err;
  EXPECT_EQ(v.Image()["reason"],
            "the image was modified after signing: the digest in signature 0 differs from the image's");
  const nlohmann::json &signature = v.Image()["signatures"][0];
  EXPECT_EQ(signature["digest_matches"], false) << signature;
  EXPECT_NE(signature["signed_digest"], v.Image()["digests"]["sha256"]) << signature;
  EXPECT_EQ(signature["signed_digest"].get<std::string>().size(), 64u) << signature;
}

// An unchanged image whose signer db does not hold is not "modified".
TEST(VerifyReason, AnUnchangedImageOfAStrangerIsNotCalledModified) {
  const std::string image = Signed("stranger");
  ASSERT_FALSE(image.empty());
  const Verdict v = VerifyJson({"--db", SelfSigned("someone-else").der, image});
  ASSERT_EQ(v.run.exitCode, 1) << v.run.out << v.run.err;
  EXPECT_EQ(v.Image()["reason"], "no signature chains to a db certificate and no digest of it is in db");
  EXPECT_EQ(v.Image()["signatures"][0]["digest_matches"], true);
  EXPECT_EQ(v.Image()["signatures"][0]["signed_digest"], v.Image()["digests"]["sha256"]);
}

struct CertHashCase {
  const char *name;
  Bytes when;
  const char *revocation;  // as the entry text names it
  nlohmann::json revocationTime;
};

class CertificateHashEntry : public ::testing::TestWithParam<CertHashCase> {};

// The hash and the revocation time are two things, printed apart.
TEST_P(CertificateHashEntry, NamesItsHashAndItsRevocationTimeApart) {
  const std::string image = Signed(std::string("hash-") + GetParam().name);
  ASSERT_FALSE(image.empty());
  const std::string dbx = CertHashDbx(std::string(GetParam().name) + ".esl", SelfSigned("signer"), GetParam().when);
  const std::string hash = Hex(TbsSha256(SelfSigned("signer")));
  const Verdict v = VerifyJson({"--db", SelfSigned("signer").der, "--dbx", dbx, image});
  ASSERT_EQ(v.run.exitCode, 1) << v.run.out << v.run.err;
  const nlohmann::json &by = v.Image()["signatures"][0]["decided_by"];
  EXPECT_EQ(by["entry_text"], "certificate SHA-256 hash " + hash + " (" + GetParam().revocation + ")") << by;
  EXPECT_EQ(by["certificate_hash"], hash) << by;
  EXPECT_EQ(by["revocation_time"], GetParam().revocationTime) << by;
  EXPECT_EQ(v.Image()["reason"],
            "signature 0 is revoked: its certificate SHA-256 hash " + hash + " (" + GetParam().revocation +
                ") is in dbx list 0 entry 0" +
                (GetParam().revocationTime.is_null() ? "" : ", and no dbt entry vouches for a timestamp of it"));

  const fwtest::FwsimRun text = fwtest::RunFwsim({"verify", "--db", SelfSigned("signer").der, "--dbx", dbx, image});
  EXPECT_NE(
      text.out.find("; certificate SHA-256 hash " + hash + " (" + GetParam().revocation + ") in dbx list 0 entry 0\n"),
      std::string::npos)
      << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CertificateHashEntry,
    ::testing::Values(
        CertHashCase{"Dated", RevocationTime(2020, 1, 1), "revoked from 2020-01-01 00:00:00 UTC",
                     "2020-01-01T00:00:00Z"},
        CertHashCase{"Undated", Bytes(16, 0), "revoked whatever the signing time", nullptr},
        CertHashCase{"InvalidDate", RevocationTime(2020, 13, 1), "revoked whatever the signing time", nullptr},
        CertHashCase{"TheEpoch", RevocationTime(1970, 1, 1), "revoked whatever the signing time", nullptr},
        CertHashCase{"LeapDay", RevocationTime(2000, 3, 1), "revoked from 2000-03-01 00:00:00 UTC",
                     "2000-03-01T00:00:00Z"},
        // The firmware does not check the day against its month: 30 February is 2 March.
        CertHashCase{"DayPastItsMonth", RevocationTime(2021, 2, 30, 12, 30, 5), "revoked from 2021-03-02 12:30:05 UTC",
                     "2021-03-02T12:30:05Z"}),
    [](const auto &info) { return std::string(info.param.name); });

// A signature timestamped by a TSA that dbt holds, against a signer revoked
// by certificate hash from 2020-01-01.
struct TimestampCase {
  const char *name;
  int64_t signedAt;
  bool dbt;
  bool allowed;
  const char *reason;
};

class TimestampedSignature : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampedSignature, SaysWhenItWasSignedAndWhoVouchesForIt) {
  const std::string image = Timestamped(GetParam().name, GetParam().signedAt);
  ASSERT_FALSE(image.empty()) << "osslsigncode could not add a timestamp";
  const std::string dbx =
      CertHashDbx(std::string(GetParam().name) + "-dbx.esl", SelfSigned("signer"), RevocationTime(2020, 1, 1));
  std::vector<std::string> args = {"--db", SelfSigned("signer").der, "--dbx", dbx};
  if (GetParam().dbt) args.insert(args.end(), {"--dbt", TimestampAuthority("tsa").der});
  args.push_back(image);
  const Verdict v = VerifyJson(args);
  ASSERT_EQ(v.run.exitCode, GetParam().allowed ? 0 : 1) << v.run.out << v.run.err;
  const std::string hash = Hex(TbsSha256(SelfSigned("signer")));
  const std::string reason = v.Image()["reason"];
  EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << reason;
  EXPECT_EQ(reason.find("the firmware answered"), std::string::npos) << "the tool agrees with the firmware: " << reason;
  const nlohmann::json &signature = v.Image()["signatures"][0];
  EXPECT_EQ(signature["timestamp"]["seconds"], GetParam().signedAt) << signature;
  EXPECT_EQ(signature["verdict"], GetParam().allowed ? "verified by db" : "revoked by dbx") << signature;
  if (GetParam().dbt) {
    EXPECT_EQ(signature["timestamp"]["vouched_by"]["database"], "dbt") << signature;
  } else {
    EXPECT_EQ(signature["timestamp"]["vouched_by"], nullptr) << signature;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimestampedSignature,
    ::testing::Values(
        TimestampCase{"BeforeTheRevocation", kRevoked - 1, true, true,
                      "; its certificate SHA-256 hash in dbx list 0 entry 0 does not revoke it: signed at 2019-12-31 "
                      "23:59:59 UTC (timestamp vouched by dbt list 0 entry 0), before the revocation at 2020-01-01 "
                      "00:00:00 UTC"},
        TimestampCase{"AtTheRevocation", kRevoked, true, false,
                      "is in dbx list 0 entry 0; it was signed at 2020-01-01 00:00:00 UTC (timestamp vouched by dbt "
                      "list 0 entry 0), not before the revocation"},
        TimestampCase{"WithoutDbt", kRevoked - 1, false, false,
                      "is in dbx list 0 entry 0, and no dbt entry vouches for a timestamp of it"}),
    [](const auto &info) { return std::string(info.param.name); });

// The firmware asks dbt only about a signer a dated dbx entry revokes.
TEST(VerifyReason, TextNamesTheTimestampOfASignatureAndWhoVouchedForIt) {
  const std::string image = Timestamped("text-timestamp", kRevoked - 1);
  ASSERT_FALSE(image.empty());
  const std::string dbx = CertHashDbx("text-dbx.esl", SelfSigned("signer"), RevocationTime(2020, 1, 1));
  const fwtest::FwsimRun run = fwtest::RunFwsim(
      {"verify", "--db", SelfSigned("signer").der, "--dbx", dbx, "--dbt", TimestampAuthority("tsa").der, image});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\n    timestamp: 2019-12-31 23:59:59 UTC, vouched by dbt list 0 entry 0\n"),
            std::string::npos)
      << run.out;

  const fwtest::FwsimRun unasked = fwtest::RunFwsim({"verify", "--db", SelfSigned("signer").der, image});
  ASSERT_EQ(unasked.exitCode, 0) << unasked.out << unasked.err;
  EXPECT_NE(unasked.out.find(
                "\n    timestamp: 2019-12-31 23:59:59 UTC, not asked about (no dated dbx entry revokes the signer)\n"),
            std::string::npos)
      << unasked.out;
}

}  // namespace
}  // namespace fwsim_verify
