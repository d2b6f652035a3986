// fwsim db apply, fwsim dbx apply: efitools' signed updates taken as the
// firmware takes them, the result written atomically and never over an input.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "AuthPeers.h"
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace fwsim_verify {
namespace {

namespace fs = std::filesystem;

fwtest::FwsimRun Apply(const std::string &database, std::vector<std::string> args) {
  args.insert(args.begin(), {database, "apply"});
  return fwtest::RunFwsim(args);
}

// The .esl of an image's SHA-256 and the image's path.
struct Revocation {
  std::string image, esl;
};
Revocation RevocationOf(const std::string &name, uint8_t fill) {
  const std::string image = WriteFile(name + ".efi", PlainImage(fill));
  return {image, HashEsl(image)};
}

const Signer &Kek() { return SelfSigned("apply-kek"); }

TEST(DbxApply, AnAppendAddsOnlyWhatIsNewJoinedToItsList) {
  const Revocation a = RevocationOf("apply-a", 0x31), b = RevocationOf("apply-b", 0x32);
  ASSERT_FALSE(a.esl.empty() || b.esl.empty());
  const std::string update = SignEfiSigList({"dbx", JoinFiles("apply-ab.esl", {a.esl, b.esl}), &Kek(), true});
  ASSERT_FALSE(update.empty());
  const std::string out = Path("apply-new.esl");
  const fwtest::FwsimRun run = Apply("dbx", {"--json", "--dbx", a.esl, "--kek", Kek().cert, update, "-o", out});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const nlohmann::json j = run.Json();
  const auto &u = j["updates"][0];
  EXPECT_EQ(u["write"], "append");
  ASSERT_EQ(u["added"].size(), 1u);
  EXPECT_EQ(u["added"][0]["list"], 0);
  EXPECT_EQ(u["added"][0]["entry"], 1);
  EXPECT_EQ(u["added"][0]["signature_type"], "EFI_CERT_SHA256_GUID");
  ASSERT_EQ(u["already_present"].size(), 1u);
  EXPECT_TRUE(j["authenticated_files"][0]["verified"].get<bool>());
  EXPECT_EQ(j["output"]["lists"], 1);
  EXPECT_EQ(j["output"]["entries"], 2);
  // One list holding a's entry, then b's: a's list with b's entry after it.
  const Bytes aList = ReadFile(a.esl), bList = ReadFile(b.esl);
  Bytes expected = aList;
  expected.insert(expected.end(), bList.begin() + 28, bList.end());
  const uint32_t size = static_cast<uint32_t>(expected.size());
  std::memcpy(expected.data() + 16, &size, 4);
  EXPECT_EQ(ReadFile(out), expected);
  EXPECT_EQ(j["output"]["bytes"], expected.size());
}

TEST(DbxApply, AReplacementIsTheUpdatesLists) {
  const Revocation a = RevocationOf("replace-a", 0x41), b = RevocationOf("replace-b", 0x42);
  const std::string update = SignEfiSigList({"dbx", b.esl, &Kek(), false});
  const std::string out = Path("replace-new.esl");
  const fwtest::FwsimRun run = Apply("dbx", {"--json", "--dbx", a.esl, "--kek", Kek().cert, update, "-o", out});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(out), ReadFile(b.esl));
  const nlohmann::json j = run.Json();
  const auto &u = j["updates"][0];
  EXPECT_EQ(u["write"], "replace");
  EXPECT_EQ(u["added"].size(), 1u);
  EXPECT_EQ(u["removed"].size(), 1u);
}

TEST(DbApply, ADbUpdateAddsItsCertificate) {
  const std::string update = SignEfiSigList({"db", CertEsl(SelfSigned("apply-db-signer")), &Kek(), true});
  const std::string out = Path("apply-db.esl");
  const fwtest::FwsimRun run = Apply("db", {"--kek", Kek().cert, update, "-o", out});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("appends to db: 1 entry added"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("db list 0 entry 0: certificate \"/CN=apply-db-signer\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("wrote " + out + ": 1 list, 1 entry"), std::string::npos) << run.out;
  // What it wrote is a db the firmware lets the signer's images run with.
  const std::string image = SignWith("sbsign", SelfSigned("apply-db-signer"), WriteFile("apply-db.efi", PlainImage()));
  const Verdict v = VerifyJson({"--db", out, image});
  EXPECT_EQ(v.run.exitCode, 0) << v.run.out;
}

struct Refusal {
  const char *name;
  std::function<std::vector<std::string>(const std::string &out)> args;  // after "dbx apply"
  int exitCode;
  const char *message;
};

class DbxApplyRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DbxApplyRefusal, WritesNothing) {
  const std::string out = Path(std::string("refused-") + GetParam().name + ".esl");
  const fwtest::FwsimRun run = Apply("dbx", [&] {
    std::vector<std::string> a = GetParam().args(out);
    a.insert(a.begin(), "--json");
    return a;
  }());
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
  const std::string message = run.Json()["error"]["message"];
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out + ".tmp"));
}

std::string Update(const char *name, const Signer &signer) {
  return SignEfiSigList({"dbx", RevocationOf(name, 0x51).esl, &signer, true});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbxApplyRefusal,
    ::testing::Values(
        Refusal{"NoKek",
                [](const std::string &out) {
                  return std::vector<std::string>{Update("nokek", Kek()), "-o", out};
                },
                2, "--kek is required"},
        Refusal{"AnotherSigner",
                [](const std::string &out) {
                  return std::vector<std::string>{"--kek", Kek().cert, Update("intruder", SelfSigned("apply-intruder")),
                                                  "-o", out};
                },
                3, "refused as a write of dbx: its signer \"/CN=apply-intruder\" does not chain"},
        Refusal{"ADbUpdate",
                [](const std::string &out) {
                  const std::string u = SignEfiSigList({"db", RevocationOf("dbupd", 0x52).esl, &Kek(), true});
                  return std::vector<std::string>{"--kek", Kek().cert, u, "-o", out};
                },
                3,
                "it was signed as a write of db (vendor GUID D719B2CB-3D3A-4596-A3BC-DAD00E67656F, attributes 0x67)"},
        Refusal{"NotAnAuthFile",
                [](const std::string &out) {
                  return std::vector<std::string>{"--kek", Kek().cert, RevocationOf("plain", 0x53).esl, "-o", out};
                },
                3, "not an .auth file"},
        Refusal{
            "AMalformedCurrentDbx",
            [](const std::string &out) {
              return std::vector<std::string>{
                  "--dbx", WriteFile("bad-dbx.esl", Bytes(30, 1)), "--kek", Kek().cert, Update("badcur", Kek()), "-o",
                  out};
            },
            3, "--dbx "},
        Refusal{"NoDirectoryForTheOutput",
                [](const std::string &) {
                  return std::vector<std::string>{"--kek", Kek().cert, Update("nodir", Kek()), "-o",
                                                  Path("no-such-dir/new.esl")};
                },
                3, "cannot be written"}),
    fwtest::CaseName());

// The result is never written over what it is made from: the same path, a
// link to it, or the OUTPUT.tmp it is written to first.
struct OverInput {
  const char *name;
  const char *currentName;                                        // the --dbx file
  std::function<std::string(const std::string &current)> output;  // -o
};

class DbxApplyOverInput : public ::testing::TestWithParam<OverInput> {};

TEST_P(DbxApplyOverInput, IsRefusedAndTheInputKept) {
  const Revocation a = RevocationOf(std::string("over-") + GetParam().name, 0x61);
  const std::string current = WriteFile(GetParam().currentName, ReadFile(a.esl));
  const Bytes before = ReadFile(current);
  const std::string update = Update("over", Kek());
  const fwtest::FwsimRun run =
      Apply("dbx", {"--json", "--dbx", current, "--kek", Kek().cert, update, "-o", GetParam().output(current)});
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_NE(run.Json()["error"]["message"].get<std::string>().find("is also the input --dbx " + current),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(current), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, DbxApplyOverInput,
                         ::testing::Values(OverInput{"SamePath", "over-same.esl",
                                                     [](const std::string &c) { return c; }},
                                           OverInput{"ALink", "over-link.esl",
                                                     [](const std::string &c) {
                                                       fs::create_symlink(c, c + ".link");
                                                       return c + ".link";
                                                     }},
                                           OverInput{"TheTemporaryFile", "over-new.esl.tmp",
                                                     [](const std::string &c) { return c.substr(0, c.size() - 4); }}),
                         fwtest::CaseName());

}  // namespace
}  // namespace fwsim_verify
