// Images signed by sbsign, osslsigncode and pesign, with certificates and
// lists made by openssl and efitools, through fwsim verify; and the
// Authenticode digest against pesign's and efitools'.
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace fwsim_verify {
namespace {

using fwtest::PrintTo;

struct SignCase {
  const char *name;
  const char *tool;
  bool chain;  // signed by a leaf; db holds its CA
};

// Runs each test for one tool and one kind of signer. SigningKey() signs the image and Anchor() is
// what goes in the lists; they are the same certificate unless chain is set.
class SignedByPeer : public ::testing::TestWithParam<SignCase> {
 protected:
  const Signer &SigningKey() const {
    // The nested call makes the CA first, because its key has to exist to sign the leaf. Both are
    // cached by name, so all chain cases share one CA and one leaf.
    return GetParam().chain ? IssuedBy("leaf", SelfSigned("ca")) : SelfSigned("signer");
  }
  const Signer &Anchor() const { return GetParam().chain ? SelfSigned("ca") : SelfSigned("signer"); }
  // The case name is part of the file name, so the cases do not overwrite one another's input. The
  // result is empty when the tool failed, which the tests check before they verify anything.
  std::string Signed() const {
    const std::string in = WriteFile(std::string(GetParam().name) + "-plain.efi", PlainImage());
    return SignWith(GetParam().tool, SigningKey(), in);
  }
};

TEST_P(SignedByPeer, RunsWithItsAnchorInDb) {
  const std::string image = Signed();
  ASSERT_FALSE(image.empty()) << GetParam().tool << " failed";
  const Verdict v = VerifyJson({"--db", Anchor().der, image});
  ASSERT_EQ(v.run.exitCode, 0) << v.run.out << v.run.err;
  EXPECT_EQ(v.Image()["status"], "EFI_SUCCESS");
  EXPECT_TRUE(v.Image()["allowed"].get<bool>());
  const auto &signature = v.Image()["signatures"][0];
  EXPECT_EQ(signature["verdict"], "verified by db");
  EXPECT_EQ(signature["decided_by"]["database"], "db");
  EXPECT_NE(v.Image()["reason"].get<std::string>().find("CN=" + Anchor().name), std::string::npos)
      << v.Image()["reason"];
  EXPECT_TRUE(v.Image()["records"].empty());
}

// The same anchor is in both lists, which shows that dbx wins over db. It is given as DER to --db
// and as PEM to --dbx, so both encodings are read.
TEST_P(SignedByPeer, IsRefusedWithItsAnchorInDbx) {
  const std::string image = Signed();
  ASSERT_FALSE(image.empty());
  const Verdict v = VerifyJson({"--db", Anchor().der, "--dbx", Anchor().cert, image});
  ASSERT_EQ(v.run.exitCode, 1) << v.run.out << v.run.err;
  EXPECT_EQ(v.Image()["status"], "EFI_ACCESS_DENIED");
  EXPECT_EQ(v.Image()["signatures"][0]["verdict"], "revoked by dbx");
  EXPECT_EQ(v.Image()["signatures"][0]["decided_by"]["database"], "dbx");
  // A refusal leaves one execution record, whereas the allowed run above must leave none.
  ASSERT_EQ(v.Image()["records"].size(), 1u);
  EXPECT_EQ(v.Image()["records"][0]["action"], "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED");
}

// db is not empty here but holds an unrelated certificate, so a signature that is intact is still
// refused for want of an anchor.
TEST_P(SignedByPeer, IsRefusedByAStranger) {
  const std::string image = Signed();
  ASSERT_FALSE(image.empty());
  const Verdict v = VerifyJson({"--db", SelfSigned("stranger").der, image});
  EXPECT_EQ(v.run.exitCode, 1);
  EXPECT_FALSE(v.Image()["allowed"].get<bool>());
}

// An Authenticode digest leaves out the signature data, so both programs can hash the signed file
// and must agree. The exit code is not checked, since no db is given and just the reported digest
// matters.
TEST_P(SignedByPeer, PesignHashesItAsTheFirmwareDoes) {
  const std::string image = Signed();
  ASSERT_FALSE(image.empty());
  const std::string hash = PesignHash(image);
  // A SHA-256 digest is 32 bytes, hence 64 hex digits; an empty string from a failed pesign run
  // stops the test here.
  ASSERT_EQ(hash.size(), 64u);
  const Verdict v = VerifyJson({image});
  EXPECT_EQ(Lower(v.Image()["digests"]["sha256"]), hash);
}

// gtest wants unique test names of letters and digits. These names also become file names in
// Signed().
INSTANTIATE_TEST_SUITE_P(Peers, SignedByPeer,
                         ::testing::Values(SignCase{"SbsignSelfSigned", "sbsign", false},
                                           SignCase{"SbsignChain", "sbsign", true},
                                           SignCase{"OsslsigncodeSelfSigned", "osslsigncode", false},
                                           SignCase{"OsslsigncodeChain", "osslsigncode", true},
                                           SignCase{"PesignSelfSigned", "pesign", false},
                                           SignCase{"PesignChain", "pesign", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Signed by "first" (sbsign), then "second" attached as another entry (sbattach).
struct DoubleCase {
  const char *name;
  // Signer names, not paths: the test turns each into a self-signed certificate and passes its DER
  // file.
  std::vector<std::string> db, dbx;
  int exitCode;
};

class DoubleSigned : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleSigned, EitherSignatureDecides) {
  const std::string plain = WriteFile("double-plain.efi", PlainImage(0x33));
  const std::string once = SignWith("sbsign", SelfSigned("first"), plain);
  ASSERT_FALSE(once.empty());
  // The second signature is made over the plain image and then attached to the signed one. It
  // stays valid there because the digest does not cover the attached signatures.
  const std::string twice = AddSignature(SelfSigned("second"), plain, once);
  ASSERT_FALSE(twice.empty());
  std::vector<std::string> args;
  // For FirstInDbSecondInDbx the arguments become --db first.der --dbx second.der, followed by the
  // image.
  for (const std::string &n : GetParam().db) args.insert(args.end(), {"--db", SelfSigned(n).der});
  for (const std::string &n : GetParam().dbx) args.insert(args.end(), {"--dbx", SelfSigned(n).der});
  args.push_back(twice);
  const Verdict v = VerifyJson(args);
  EXPECT_EQ(v.run.exitCode, GetParam().exitCode) << v.run.out;
  // Both signatures have to be reported whichever one decides, in the order in which they were
  // attached.
  ASSERT_EQ(v.Image()["signatures"].size(), 2u);
  EXPECT_EQ(v.Image()["signatures"][1]["signer"], "/CN=second");
}

INSTANTIATE_TEST_SUITE_P(Rows, DoubleSigned,
                         ::testing::Values(DoubleCase{"FirstInDb", {"first"}, {}, 0},
                                           DoubleCase{"SecondInDb", {"second"}, {}, 0},
                                           DoubleCase{"NeitherInDb", {"stranger"}, {}, 1},
                                           DoubleCase{"FirstInDbSecondInDbx", {"first"}, {"second"}, 1},
                                           DoubleCase{"SecondInDbFirstInDbx", {"second"}, {"first"}, 1},
                                           DoubleCase{"BothInDbOneInDbx", {"first", "second"}, {"second"}, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// pesign and the firmware agree on every image; efitools' hash-to-efi-sig-list
// hashes the file padded to 8 bytes, so it agrees only when the length is a
// multiple of 8.
struct HashCase {
  const char *name;
  Bytes image;
};

class HashAgreement : public ::testing::TestWithParam<HashCase> {};

TEST_P(HashAgreement, PesignAndTheFirmwareAgreeAndEfitoolsOnlyOnWholeWords) {
  const std::string image = WriteFile(std::string(GetParam().name) + ".efi", GetParam().image);
  const std::string pesign = PesignHash(image);
  ASSERT_EQ(pesign.size(), 64u);
  const Verdict plain = VerifyJson({image});
  EXPECT_EQ(Lower(plain.Image()["digests"]["sha256"]), pesign);

  // The firmware's own digest: pesign's value in db lets the image run.
  const std::string esl = Path(std::string(GetParam().name) + "-pesign.esl");
  Bytes digest;
  for (size_t i = 0; i < 64; i += 2)
    digest.push_back(static_cast<uint8_t>(std::stoi(pesign.substr(i, 2), nullptr, 16)));
  Bytes header(28, 0);
  const uint8_t sha256Type[16] = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40,
                                  0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28};
  std::copy(std::begin(sha256Type), std::end(sha256Type), header.begin());
  header[16] = 28 + 48;
  header[24] = 48;
  header.insert(header.end(), 16, 0);
  header.insert(header.end(), digest.begin(), digest.end());
  WriteFile(std::string(GetParam().name) + "-pesign.esl", header);
  EXPECT_EQ(VerifyJson({"--db", esl, image}).run.exitCode, 0);

  const std::string efitools = Path(std::string(GetParam().name) + "-efitools.esl");
  ASSERT_EQ(RunTool("hash-to-efi-sig-list " + image + " " + efitools), 0);
  const bool whole = GetParam().image.size() % 8 == 0;
  EXPECT_EQ(VerifyJson({"--db", efitools, image}).run.exitCode, whole ? 0 : 1) << "length " << GetParam().image.size();
}

Bytes WithTrailing(size_t n) {
  return test_support::PeImageBuilder().AddSection(0x400, 0x44).Trailing(Bytes(n, 0x5A)).Build();
}

INSTANTIATE_TEST_SUITE_P(
    Images, HashAgreement,
    ::testing::Values(HashCase{"Plain", PlainImage()},
                      HashCase{"Pe32", test_support::PeImageBuilder().Pe32().AddSection(0x600, 0x66).Build()},
                      HashCase{"Trailing8", WithTrailing(8)}, HashCase{"Trailing5", WithTrailing(5)},
                      HashCase{"Trailing13", WithTrailing(13)},
                      HashCase{"OddSectionSize", test_support::PeImageBuilder().AddSection(0x3FD, 0x77).Build()}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fwsim_verify
