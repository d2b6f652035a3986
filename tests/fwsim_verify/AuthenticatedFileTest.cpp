// .auth files given to fwsim verify checked as the firmware checks the
// write, against files efitools signed: those verify, and one changed byte,
// another signer, another variable or GUID in the signed data are each
// refused by name; without --kek the report says the signature was not checked.
#include <cstring>
#include <functional>

extern "C" {
#include "uefi/SystemTable.h"
}
#include "AuthPeers.h"
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace fwsim_verify {
namespace {

// An image signed by "db-signer", and a db update carrying that certificate.
const std::string &SignedImage() {
  static const std::string image =
      SignWith("sbsign", SelfSigned("db-signer"), WriteFile("auth-plain.efi", PlainImage()));
  return image;
}

SignedUpdate DbUpdate() { return {"db", CertEsl(SelfSigned("db-signer")), &SelfSigned("kek"), false}; }

std::string Flip(const std::string &auth, size_t fromData) {
  Bytes b = ReadFile(auth);
  uint32_t length = 0;
  std::memcpy(&length, b.data() + 16, 4);
  b[16 + length + fromData] ^= 1;
  return WriteFile("flipped-" + std::to_string(fromData) + ".auth", b);
}

struct Case {
  const char *name;
  std::function<std::string()> auth;  // the --db file
  std::function<std::vector<std::string>()> kek;
  int exitCode;
  const char *message;  // a part of the refusal; "" when it verifies
};

class AuthenticatedDb : public ::testing::TestWithParam<Case> {};

TEST_P(AuthenticatedDb, IsTakenOnlyWhenAKekSignedIt) {
  ASSERT_FALSE(SignedImage().empty());
  const std::string auth = GetParam().auth();
  ASSERT_FALSE(auth.empty()) << "a peer tool failed";
  std::vector<std::string> args = {"--db", auth};
  for (const std::string &k : GetParam().kek()) args.insert(args.end(), {"--kek", k});
  args.push_back(SignedImage());
  const Verdict v = VerifyJson(args);
  ASSERT_EQ(v.run.exitCode, GetParam().exitCode) << v.run.out << v.run.err;
  if (GetParam().exitCode != 0) {
    const std::string message = v.json["error"]["message"];
    EXPECT_NE(message.find("--db " + auth + ": refused as a write of db: "), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
    return;
  }
  const auto &check = v.json["authenticated_files"][0];
  EXPECT_EQ(check["file"], auth);
  EXPECT_TRUE(check["checked"].get<bool>());
  EXPECT_TRUE(check["verified"].get<bool>());
  EXPECT_EQ(check["timestamp"], "2024-01-02T03:04:05Z");
  EXPECT_EQ(check["append"], false);
  EXPECT_TRUE(v.Image()["allowed"].get<bool>());
}

std::vector<std::string> KekPem() { return {SelfSigned("kek").cert}; }

INSTANTIATE_TEST_SUITE_P(
    Efitools, AuthenticatedDb,
    ::testing::Values(
        Case{"SignedByTheKek", [] { return SignEfiSigList(DbUpdate()); }, KekPem, 0, ""},
        Case{"KekAsDer", [] { return SignEfiSigList(DbUpdate()); },
             [] { return std::vector<std::string>{SelfSigned("kek").der}; }, 0, ""},
        Case{"KekAsAnEslAmongOthers", [] { return SignEfiSigList(DbUpdate()); },
             [] {
               return std::vector<std::string>{
                   JoinFiles("keks.esl", {CertEsl(SelfSigned("kek-old")), CertEsl(SelfSigned("kek"))})};
             },
             0, ""},
        Case{"SignedByALeafTheKekIssued",
             [] {
               SignedUpdate u = DbUpdate();
               u.signer = &IssuedBy("kek-leaf", SelfSigned("kek-ca"));
               return SignEfiSigList(u);
             },
             [] { return std::vector<std::string>{SelfSigned("kek-ca").cert}; }, 0, ""},
        Case{"SignatureWithItsContentInfo", [] { return SignBundle(DbUpdate(), [](Bytes &) {}); }, KekPem, 0, ""},
        Case{"OneByteOfTheOwnerChanged", [] { return Flip(SignEfiSigList(DbUpdate()), 28); }, KekPem, 3,
             "its signature does not verify over what the firmware signs for db"},
        Case{"OneByteOfTheTimestampChanged",
             [] {
               const std::string auth = SignEfiSigList(DbUpdate());
               Bytes b = ReadFile(auth);
               b[6] ^= 1;  // the second
               return WriteFile("retimed.auth", b);
             },
             KekPem, 3, "does not verify over"},
        Case{"AnotherSigner",
             [] {
               SignedUpdate u = DbUpdate();
               u.signer = &SelfSigned("intruder");
               return SignEfiSigList(u);
             },
             KekPem, 3, "its signer \"/CN=intruder\" does not chain to any of the 1 trusted certificates (--kek "},
        Case{"SignedAsADbxUpdate",
             [] {
               SignedUpdate u = DbUpdate();
               u.variable = "dbx";
               return SignEfiSigList(u);
             },
             KekPem, 3, "it was signed as a write of dbx"},
        Case{"AnotherGuidInTheSignedData",
             [] {
               return SignBundle(DbUpdate(), [](Bytes &bundle) { bundle[4] ^= 0xFF; });  // after "db" in UTF-16
             },
             KekPem, 3, "does not verify over"},
        Case{"TheGlobalGuidInTheSignedData",
             [] {
               return SignBundle(DbUpdate(),
                                 [](Bytes &bundle) { std::memcpy(bundle.data() + 4, &gEfiGlobalVariableGuid, 16); });
             },
             KekPem, 3, "it was signed for vendor GUID 8BE4DF61-93CA-11D2-AA0D-00E098032B8C"}),
    fwtest::CaseName());

TEST(AuthenticatedDb, WithoutAKekTheReportSaysTheSignatureWasNotChecked) {
  ASSERT_FALSE(SignedImage().empty());
  const std::string auth = SignEfiSigList(DbUpdate());
  const Verdict v = VerifyJson({"--db", auth, SignedImage()});
  ASSERT_EQ(v.run.exitCode, 0) << v.run.err;
  const auto &check = v.json["authenticated_files"][0];
  EXPECT_FALSE(check["checked"].get<bool>());
  EXPECT_FALSE(check["verified"].get<bool>());
  EXPECT_EQ(check["reason"], "no --kek given: the signature was not checked");
  EXPECT_TRUE(check["chains_to"].is_null());
  const fwtest::FwsimRun text = fwtest::RunFwsim({"verify", "--db", auth, SignedImage()});
  EXPECT_NE(text.out.find("--db " + auth + ": signature NOT checked (no --kek given)"), std::string::npos) << text.out;
}

TEST(AuthenticatedDb, TheTextSaysWhoSignedAndWhatItChainsTo) {
  ASSERT_FALSE(SignedImage().empty());
  const std::string auth = SignEfiSigList(DbUpdate());
  const fwtest::FwsimRun run =
      fwtest::RunFwsim({"verify", "--db", auth, "--kek", SelfSigned("kek").cert, SignedImage()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("--db " + auth + ": signature verified: signer \"/CN=kek\" chains to --kek " +
                         SelfSigned("kek").cert +
                         " (certificate \"/CN=kek\"); a replacement of db, timestamp "
                         "2024-01-02 03:04:05 UTC"),
            std::string::npos)
      << run.out;
}

// A KEK given as .auth is a KEK write: PK signs it.
TEST(AuthenticatedKek, IsCheckedAgainstThePk) {
  ASSERT_FALSE(SignedImage().empty());
  const std::string kek = SignEfiSigList({"KEK", CertEsl(SelfSigned("kek")), &SelfSigned("pk"), false});
  const std::string db = SignEfiSigList(DbUpdate());
  const Verdict good = VerifyJson({"--pk", SelfSigned("pk").cert, "--kek", kek, "--db", db, SignedImage()});
  ASSERT_EQ(good.run.exitCode, 0) << good.run.err;
  ASSERT_EQ(good.json["authenticated_files"].size(), 2u);
  EXPECT_EQ(good.json["authenticated_files"][0]["variable"], "KEK");
  EXPECT_TRUE(good.json["authenticated_files"][0]["verified"].get<bool>());
  EXPECT_TRUE(good.json["authenticated_files"][1]["verified"].get<bool>());

  const Verdict bad = VerifyJson({"--pk", SelfSigned("intruder").cert, "--kek", kek, "--db", db, SignedImage()});
  EXPECT_EQ(bad.run.exitCode, 3);
  EXPECT_NE(bad.json["error"]["message"].get<std::string>().find("--kek " + kek + ": refused as a write of KEK"),
            std::string::npos)
      << bad.json["error"]["message"];
}

TEST(AuthenticatedKek, AKekFileWithoutACertificateIsRefusedByName) {
  const std::string hashes = HashEsl(WriteFile("kek-hash.efi", PlainImage()));
  const Verdict v = VerifyJson({"--kek", hashes, WriteFile("kek-image.efi", PlainImage())});
  EXPECT_EQ(v.run.exitCode, 3);
  EXPECT_NE(
      v.json["error"]["message"].get<std::string>().find("--kek " + hashes + ": offset 0x0: no X.509 certificate"),
      std::string::npos)
      << v.json["error"]["message"];
}

}  // namespace
}  // namespace fwsim_verify
