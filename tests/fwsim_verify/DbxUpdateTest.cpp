// fwsim verify --dbx-update: every file before and after a signed dbx
// update, the files that stop booting first with the entry that revokes
// each, and an exit status that says whether any does.
#include <algorithm>
#include <filesystem>

#include "AuthPeers.h"
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace fwsim_verify {
namespace {

namespace fs = std::filesystem;

const Signer &Kek() { return SelfSigned("update-kek"); }
const Signer &Vendor() { return SelfSigned("update-vendor"); }
const Signer &Other() { return SelfSigned("update-other"); }

// A copy of an EFI system partition: a loader signed by the vendor, one
// signed by another vendor (both in db) and an unsigned tool.
struct Esp {
  std::string dir, loader, other, tool;
};
const Esp &TheEsp() {
  static const Esp esp = [] {
    Esp e;
    e.dir = Path("esp");
    fs::create_directories(e.dir + "/EFI/BOOT");
    const auto place = [&](const std::string &signedFile, const std::string &name) {
      const std::string to = e.dir + "/EFI/BOOT/" + name;
      fs::copy_file(signedFile, to);
      return to;
    };
    e.loader = place(SignWith("sbsign", Vendor(), WriteFile("esp-loader.efi", PlainImage(0x71))), "BOOTX64.EFI");
    e.other = place(SignWith("sbsign", Other(), WriteFile("esp-other.efi", PlainImage(0x72))), "grubx64.efi");
    e.tool = place(WriteFile("esp-tool.efi", PlainImage(0x73)), "tool.efi");
    return e;
  }();
  return esp;
}

std::string Db() { return JoinFiles("update-db.esl", {CertEsl(Vendor()), CertEsl(Other())}); }

struct Case {
  const char *name;
  std::function<std::string()> esl;  // what the update adds
  bool append;
  int exitCode;
  std::vector<std::string> stop;  // the files that stop booting: "loader", "other"
  const char *revokedBy;          // a part of the first one's entry text
};

class DbxUpdate : public ::testing::TestWithParam<Case> {};

std::string FileOf(const std::string &which) {
  return which == "loader" ? TheEsp().loader : which == "other" ? TheEsp().other : TheEsp().tool;
}

std::string NameOf(const std::string &file) {
  return file == TheEsp().loader ? "loader" : file == TheEsp().other ? "other" : "tool";
}

TEST_P(DbxUpdate, SaysWhichFilesStopBooting) {
  const Case &c = GetParam();
  const std::string update = SignEfiSigList({"dbx", c.esl(), &Kek(), c.append});
  ASSERT_FALSE(update.empty());
  const std::string current = HashEsl(WriteFile("update-unrelated.efi", PlainImage(0x7F)));
  const Verdict v =
      VerifyJson({"--db", Db(), "--dbx", current, "--kek", Kek().cert, "--dbx-update", update, TheEsp().dir});
  ASSERT_EQ(v.run.exitCode, c.exitCode) << v.run.out << v.run.err;
  const auto &stop = v.json["dbx_update"]["stop_booting"];
  ASSERT_EQ(stop.size(), c.stop.size()) << stop.dump();
  for (size_t i = 0; i < c.stop.size(); ++i) {
    EXPECT_EQ(stop[i]["file"], FileOf(c.stop[i]));
    EXPECT_EQ(stop[i]["revoked_by"]["database"], "dbx");
    EXPECT_TRUE(stop[i]["revoked_by"]["added_by_update"].get<bool>());
  }
  if (!c.stop.empty()) {
    EXPECT_NE(stop[0]["revoked_by"]["entry_text"].get<std::string>().find(c.revokedBy), std::string::npos) << stop[0];
  }
  // Every file, before and after, in path order; the unsigned tool is refused both times.
  ASSERT_EQ(v.json["images"].size(), 3u);
  for (const auto &image : v.json["images"]) {
    const std::string which = NameOf(image["file"]);
    const bool stops = std::find(c.stop.begin(), c.stop.end(), which) != c.stop.end();
    const bool tool = which == "tool";
    EXPECT_EQ(image["before"]["allowed"], !tool) << image["file"];
    EXPECT_EQ(image["allowed"], !tool && !stops) << image["file"];
    EXPECT_EQ(image["stops_booting"], stops) << image["file"];
  }
  EXPECT_EQ(v.json["dbx_update"]["changes"][0]["write"], c.append ? "append" : "replace");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbxUpdate,
    ::testing::Values(
        Case{"TheLoadersDigest", [] { return HashEsl(TheEsp().loader); }, true, 5, {"loader"}, "SHA-256 hash "},
        Case{"TheOtherVendorsCertificate",
             [] { return CertEsl(Other()); },
             true,
             5,
             {"other"},
             "certificate \"/CN=update-other\""},
        Case{"BothLoaders",
             [] {
               return JoinFiles("update-both.esl", {HashEsl(TheEsp().loader), CertEsl(Other())});
             },
             true,
             5,
             {"loader", "other"},
             "SHA-256 hash "},
        // Nothing revoked that boots: the unsigned tool still refuses, as in a plain run.
        Case{"NothingThatBoots", [] { return HashEsl(TheEsp().tool); }, true, 1, {}, ""},
        Case{"AReplacement", [] { return HashEsl(TheEsp().loader); }, false, 5, {"loader"}, "SHA-256 hash "}),
    fwtest::CaseName());

TEST(DbxUpdate, TheTextNamesTheFilesThatStopBootingFirst) {
  const std::string update = SignEfiSigList({"dbx", HashEsl(TheEsp().loader), &Kek(), true});
  const fwtest::FwsimRun run =
      fwtest::RunFwsim({"verify", "--db", Db(), "--kek", Kek().cert, "--dbx-update", update, TheEsp().dir});
  ASSERT_EQ(run.exitCode, 5) << run.err;
  const size_t stop = run.out.find("these files stop booting after the update (1):\n  " + TheEsp().loader +
                                   ": revoked by dbx list 0 entry 0: SHA-256 hash ");
  const size_t every = run.out.find("every file, before and after the update:\n");
  ASSERT_NE(stop, std::string::npos) << run.out;
  ASSERT_NE(every, std::string::npos) << run.out;
  EXPECT_LT(stop, every);
  EXPECT_NE(run.out.find(TheEsp().loader + ": allowed -> refused\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(TheEsp().other + ": allowed -> allowed\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("3 images: 1 stops booting, 1 allowed before and after, 1 refused before and after\n"),
            std::string::npos)
      << run.out;
}

TEST(DbxUpdate, WithoutAKekItRunsAndSaysTheSignatureWasNotChecked) {
  const std::string update = SignEfiSigList({"dbx", HashEsl(TheEsp().loader), &SelfSigned("update-anyone"), true});
  const Verdict v = VerifyJson({"--db", Db(), "--dbx-update", update, TheEsp().dir});
  ASSERT_EQ(v.run.exitCode, 5) << v.run.err;
  const auto &check = v.json["authenticated_files"][0];
  EXPECT_EQ(check["option"], "--dbx-update");
  EXPECT_FALSE(check["checked"].get<bool>());
  EXPECT_TRUE(check["append"].get<bool>());
  const fwtest::FwsimRun text = fwtest::RunFwsim({"verify", "--db", Db(), "--dbx-update", update, TheEsp().dir});
  EXPECT_NE(text.out.find("--dbx-update " + update +
                          ": signature NOT checked (no --kek given): whether a KEK signed it "
                          "is unknown"),
            std::string::npos)
      << text.out;
}

// Without keys the attributes come from the signature alone; a changed file
// has none, and what it would do to dbx is unknown.
TEST(DbxUpdate, WithoutAKekAChangedUpdateIsRefused) {
  Bytes changed = ReadFile(SignEfiSigList({"dbx", HashEsl(TheEsp().loader), &Kek(), true}));
  changed.back() ^= 1;
  const std::string update = WriteFile("update-changed.auth", changed);
  const Verdict v = VerifyJson({"--db", Db(), "--dbx-update", update, TheEsp().dir});
  EXPECT_EQ(v.run.exitCode, 3) << v.run.out;
  EXPECT_NE(v.json["error"]["message"].get<std::string>().find(
                "--dbx-update " + update +
                ": cannot tell whether it appends to dbx or replaces it: its signature does "
                "not verify over"),
            std::string::npos)
      << v.json["error"]["message"];
}

struct Refused {
  const char *name;
  std::function<std::string()> update;
  const char *message;
};

class DbxUpdateRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(DbxUpdateRefused, IsExitThreeNamingTheFile) {
  const std::string update = GetParam().update();
  const Verdict v = VerifyJson({"--db", Db(), "--kek", Kek().cert, "--dbx-update", update, TheEsp().dir});
  EXPECT_EQ(v.run.exitCode, 3) << v.run.out;
  const std::string message = v.json["error"]["message"];
  EXPECT_NE(message.find("--dbx-update " + update + ": "), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbxUpdateRefused,
    ::testing::Values(
        Refused{"AnotherSigner",
                [] {
                  return SignEfiSigList({"dbx", HashEsl(TheEsp().loader), &SelfSigned("update-anyone"), true});
                },
                "does not chain"},
        Refused{"NotAnAuthFile", [] { return HashEsl(TheEsp().loader); }, "not an .auth file"},
        Refused{"ADbUpdate",
                [] {
                  return SignEfiSigList({"db", HashEsl(TheEsp().loader), &Kek(), true});
                },
                "it was signed as a write of db"}),
    fwtest::CaseName());

}  // namespace
}  // namespace fwsim_verify
