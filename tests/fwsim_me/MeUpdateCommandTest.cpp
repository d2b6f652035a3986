// fwsim update with an ME image, as a person runs it: board init, me build,
// pack, update; what the JSON report says of the ME and the reset, and what
// the board directory keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/BoardFixture.h"
#include "platform/board/MeState.h"
#include "platform/updateimage/Files.h"
#include "support/CaseName.h"
#include "support/FwsimRun.h"

namespace fwsimmetest {
namespace {

namespace fs = std::filesystem;
namespace pb = platform::board;
namespace ui = platform::updateimage;
using fwtest::FwsimRun;
using fwtest::RunFwsim;
using Args = std::vector<std::string>;

// Must match the versions a freshly initialised board holds;
// ADefaultBoardShowsTheDocumentedVersions checks that. The equal-image and refusal tests rely on
// it too, since they treat this as the version the ME starts from and stays at.
constexpr const char *kRunning = "16.1.25.1932";
// Differs from kRunning first in the third field, 30 against 25, which is what makes an image
// built at this version newer.
constexpr const char *kNewer = "16.1.30.2000";

// Builds the JSON that "me build" takes: seven partitions, all at one version. The count has to
// agree with the 7 that ExpectMeAt asks for.
std::string Description(const std::string &version) {
  std::string parts;
  for (const char *name : {"FTPR", "NFTP", "RBEP", "PMCP", "LOCL", "WCOD", "ISHC"}) {
    // JSON has no hexadecimal numbers, so the keys are in decimal: 17 is 0x11 and 33 is 0x21, the
    // keys that a default board reports for LOCL and WCOD.
    const std::string key = std::string(name) == "LOCL" ? "17" : std::string(name) == "WCOD" ? "33" : "0";
    parts += std::string(parts.empty() ? "" : ",") + "{\"name\":\"" + name + "\",\"version\":\"" + version +
             "\",\"variant_key\":" + key + "}";
  }
  return "{\"partitions\":[" + parts + "]}";
}

std::string Output(const FwsimRun &run) { return "stdout:\n" + run.out + "\nstderr:\n" + run.err; }

// Gives each test its own freshly initialised board under a scratch directory. Image() packs from
// that board's flash.bin and Update() then writes to the same board, so the two are used in that
// order.
class MeUpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boardtest::ScratchDir("fwsim-me-update");
    // A failed test leaves its directory behind, so anything still at this path has to go before a
    // new board is made there.
    fs::remove_all(dir);
    fs::create_directories(dir);
    board = dir / "board";
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a board
    // that was not created.
    ASSERT_EQ(RunFwsim({"board", "init", board.string()}).exitCode, 0);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }

  // An update image whose ME volume carries an ME image at version, in the
  // pack options' form; corrupt flips a byte of the last partition's body.
  fs::path Image(const std::string &version, Args packOptions = {}, bool corrupt = false) {
    // This me.json is the build description beside the board directory. The board's own me.json,
    // which SavedMe() reads, holds the ME's saved state and must not be confused with it.
    ui::WriteTextFile(dir / "me.json", Description(version));
    // ASSERT_EQ needs a function that returns void, so this helper records failures with EXPECT_EQ
    // and carries on to return a path.
    EXPECT_EQ(RunFwsim({"me", "build", (dir / "me.json").string(), "-o", (dir / "me.bin").string()}).exitCode, 0);
    if (corrupt) {
      std::vector<uint8_t> me = ui::ReadBinaryFile(dir / "me.bin");
      // XOR with a nonzero value is certain to change the byte. It is done after the build and
      // before the pack, so the damaged bytes are what gets packed.
      me.back() ^= 0x5A;
      ui::WriteBinaryFile(dir / "me.bin", me);
    }
    // The name is the same on every call, so a later call replaces the earlier image. The
    // corrupted-image test relies on it to run the same file again.
    const fs::path out = dir / "update.bin";
    Args args = {"pack", "--flash", (board / "flash.bin").string(), "--board", board.string(), "--large",
                 "--me", (dir / "me.bin").string(), "-o", out.string()};
    args.insert(args.end(), packOptions.begin(), packOptions.end());
    const FwsimRun pack = RunFwsim(args);
    EXPECT_EQ(pack.exitCode, 0) << Output(pack);
    return out;
  }
  // Asks for JSON in every run so that callers can parse the output with run.Json(). Extra options
  // go after the image path.
  FwsimRun Update(const fs::path &image, Args extra = {}) {
    Args args = {"update", "--board", board.string(), image.string(), "--json", "--no-progress"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunFwsim(args);
  }
  // Reads the file from the board directory itself, so the saved state is checked apart from what
  // the update report claims.
  pb::MeState SavedMe() const {
    const std::vector<uint8_t> bytes = ui::ReadBinaryFile(board / "me.json");
    return pb::MeState::FromJson(std::string(bytes.begin(), bytes.end()));
  }
  // The size check comes first because the loop would pass on an empty object. ASSERT_EQ leaves
  // just this helper, so the calling test still runs its remaining checks.
  void ExpectMeAt(const nlohmann::json &versions, const std::string &version) {
    ASSERT_EQ(versions.size(), 7u) << versions.dump();
    for (const auto &[name, v] : versions.items()) EXPECT_EQ(v, version) << name;
  }
  void ExpectSavedAt(const std::string &version) {
    for (const auto &p : SavedMe().partitions) EXPECT_EQ(pb::VersionText(p.version), version) << p.name;
  }

  fs::path dir, board;
};

struct FormCase {
  const char *name;
  Args pack;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class MeFormTest : public MeUpdateCommandTest, public ::testing::WithParamInterface<FormCase> {};

// A newer ME image in every file form leaves the ME at its versions, saved
// in me.json, with the platform-specific reset reported.
TEST_P(MeFormTest, NewerImageIsTakenSavedAndArmsTheReset) {
  FwsimRun run = Update(Image(kNewer, GetParam().pack));
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json report = run.Json();
  EXPECT_EQ(report["me"]["updated"], true);
  // A status of 0 means that an end reply came and reported success; when nothing is sent the
  // field is null instead.
  EXPECT_EQ(report["me"]["final_status"], 0);
  ExpectMeAt(report["me"]["versions_before"], kRunning);
  ExpectMeAt(report["me"]["versions_after"], kNewer);
  EXPECT_EQ(report["reset"]["armed"], true);
  EXPECT_EQ(report["reset"]["type"], "platform-specific");
  EXPECT_FALSE(report["reset"]["data"].get<std::string>().empty());
  EXPECT_TRUE(fwtest::NumbersAsStrings(report).empty());
  ExpectSavedAt(kNewer);

  // A separate command that loads the board directory must give the new versions too, so the
  // change has outlived the update run.
  const FwsimRun show = RunFwsim({"board", "show", board.string(), "--json"});
  ASSERT_EQ(show.exitCode, 0) << Output(show);
  ExpectMeAt(show.Json()["me"]["versions"], kNewer);
}

// RawFile passes no options and so covers the pack defaults. Compressed names a section without a
// file type, which pack accepts, whereas an explicit raw type with a section is refused in
// PackRefusesASectionForARawFile.
INSTANTIATE_TEST_SUITE_P(Forms, MeFormTest,
                         ::testing::Values(FormCase{"RawFile", {}},
                                           FormCase{"RawSection", {"--me-file-type", "freeform"}},
                                           FormCase{"Compressed", {"--me-section", "compressed"}},
                                           FormCase{"Guided", {"--me-file-type", "freeform", "--me-section", "guided"}}),
                         fwtest::CaseName());

// An image at the running version is a success with exit code 0, although "updated" is false and
// no reset is armed.
TEST_F(MeUpdateCommandTest, AnEqualImageSendsNothingAndIsDone) {
  FwsimRun run = Update(Image(kRunning));
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json report = run.Json();
  EXPECT_EQ(report["me"]["updated"], false);
  EXPECT_TRUE(report["me"]["final_status"].is_null()) << "no end reply: nothing was sent";
  EXPECT_EQ(report["reset"]["armed"], false);
  EXPECT_NE(report["me"]["line"].get<std::string>().find("nothing sent"), std::string::npos);
  ExpectSavedAt(kRunning);
}

// Image() expects the pack step to succeed even with the flipped byte, so the refusal comes from
// the ME during the update. The BIOS blocks and the ME are reported apart: all expected blocks are
// written, yet the run exits with 1 and is not done.
TEST_F(MeUpdateCommandTest, ACorruptedImageIsRefusedByTheMeWithTheBiosWritten) {
  FwsimRun run = Update(Image(kNewer, {}, true));
  ASSERT_EQ(run.exitCode, 1) << Output(run);
  const nlohmann::json report = run.Json();
  EXPECT_EQ(report["done"], false);
  EXPECT_EQ(report["me"]["updated"], false);
  EXPECT_EQ(report["me"]["final_status"], pb::ManagementEngine::kRefusedStatus);
  // The two counts are compared with each other, not with a fixed number, so the check does not
  // depend on the size of the flash image.
  EXPECT_EQ(report["blocks_expected_written"], report["blocks_expected"]) << "the BIOS regions are written";
  EXPECT_EQ(report["blocks_differing"], 0);
  // Exactly one entry means that the ME is the sole reason the update is not done.
  ASSERT_EQ(report["missing"].size(), 1u) << report["missing"].dump();
  const std::string line = report["missing"][0];
  EXPECT_NE(line.find("the ME refused the ME image"), std::string::npos) << line;
  EXPECT_NE(line.find("the BIOS regions are written"), std::string::npos) << line;
  ExpectMeAt(report["me"]["versions_after"], kRunning);
  ExpectSavedAt(kRunning);

  // The text report says it too.
  FwsimRun text = RunFwsim({"update", "--board", board.string(), (dir / "update.bin").string(), "--no-progress"});
  // This run offers the same corrupted update.bin to the same board. The ME stayed at kRunning, so
  // the image is still newer and is refused again.
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.out.find("result: not done: ME: the ME refused the ME image"), std::string::npos) << text.out;
}

// One simulated fault: kind is the value given to --me-fault, and exitCode is 0 where the update
// still counts as done despite the fault.
struct FaultCase {
  const char *name;
  const char *kind;
  int exitCode;
  const char *says;  // in the ME line
};

class MeFaultCommandTest : public MeUpdateCommandTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MeFaultCommandTest, EachFaultGivesAClearLineAndLosesNothing) {
  // Read before the update so that the comparison at the end can show a changed key file.
  const std::vector<uint8_t> keyBefore = ui::ReadBinaryFile(board / "keys/verify-key.pem");
  FwsimRun run = Update(Image(kNewer), {"--me-fault", GetParam().kind});
  ASSERT_EQ(run.exitCode, GetParam().exitCode) << Output(run);
  const nlohmann::json report = run.Json();
  const std::string line = report["me"]["line"];
  EXPECT_NE(line.find(GetParam().says), std::string::npos) << line;
  // The ME line has to name the option as well as the failure, so a reader can tell a simulated
  // fault from a real one.
  EXPECT_NE(line.find(std::string("--me-fault ") + GetParam().kind), std::string::npos) << line;
  EXPECT_EQ(report["blocks_expected_written"], report["blocks_expected"]);
  EXPECT_EQ(report["update"]["pending_units"] >= 0, true);
  // A fault that fails the run must leave the ME at its old versions. IshRefuses exits with 0, so
  // its versions are not checked here.
  if (GetParam().exitCode != 0) {
    ExpectMeAt(report["me"]["versions_after"], kRunning);
    ExpectSavedAt(kRunning);
  }
  // The board is whole: it loads and shows, its key as it was.
  EXPECT_EQ(RunFwsim({"board", "show", board.string()}).exitCode, 0);
  EXPECT_EQ(ui::ReadBinaryFile(board / "keys/verify-key.pem"), keyBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MeFaultCommandTest,
    ::testing::Values(FaultCase{"ConnectRefused", "connect-refused", 1, "refused the connection"},
                      FaultCase{"Timeout", "timeout", 1, "did not answer"},
                      FaultCase{"DataReplyFails", "data-reply-fails", 1, "failing status"},
                      FaultCase{"CapabilityZero", "capability-zero", 1, "allows no update"},
                      FaultCase{"IshRefuses", "ish-refuses", 0, "did not reach"},
                      FaultCase{"Hidden", "hidden", 1, "hidden"},
                      FaultCase{"FinalStatus531", "final-status-531", 1, "final status 531"},
                      FaultCase{"NeverFinishes", "never-finishes", 1, "never sent its end reply"}),
    fwtest::CaseName());

// Exit code 2 marks a usage error, as opposed to 1 for an update that ran and was not done. The
// ME's saved versions must be untouched.
TEST_F(MeUpdateCommandTest, AnUnknownFaultIsAUsageError) {
  FwsimRun run = Update(Image(kNewer), {"--me-fault", "gremlins"});
  EXPECT_EQ(run.exitCode, 2) << Output(run);
  EXPECT_NE(run.err.find("unknown ME fault 'gremlins'"), std::string::npos) << run.err;
  ExpectSavedAt(kRunning);
}

TEST_F(MeUpdateCommandTest, BoardInitTakesTheMesVersionsFromADescription) {
  ui::WriteTextFile(dir / "desc.json", "{\"partitions\":[{\"name\":\"FTPR\",\"version\":\"15.0.1.2\"}]}");
  const fs::path other = dir / "other";
  FwsimRun init = RunFwsim({"board", "init", other.string(), "--me", (dir / "desc.json").string()});
  ASSERT_EQ(init.exitCode, 0) << Output(init);
  FwsimRun show = RunFwsim({"board", "show", other.string(), "--json"});
  ASSERT_EQ(show.exitCode, 0) << Output(show);
  // The whole object is compared, so the description replaces the default seven partitions and is
  // not merged with them. The inner pair starts with a string, which makes nlohmann::json build an
  // object, not an array.
  EXPECT_EQ(show.Json()["me"]["versions"], nlohmann::json({{"FTPR", "15.0.1.2"}}));

  // "15.0" has two fields where the accepted version above has four. Init must exit with 3 and
  // leave no flash.bin behind.
  ui::WriteTextFile(dir / "bad.json", "{\"partitions\":[{\"name\":\"FTPR\",\"version\":\"15.0\"}]}");
  FwsimRun bad = RunFwsim({"board", "init", (dir / "third").string(), "--me", (dir / "bad.json").string()});
  EXPECT_EQ(bad.exitCode, 3) << Output(bad);
  EXPECT_FALSE(fs::exists(dir / "third" / "flash.bin"));
}

TEST_F(MeUpdateCommandTest, ADefaultBoardShowsTheDocumentedVersions) {
  FwsimRun show = RunFwsim({"board", "show", board.string(), "--json"});
  ASSERT_EQ(show.exitCode, 0) << Output(show);
  ExpectMeAt(show.Json()["me"]["versions"], kRunning);
  // 0x11 and 0x21 are the 17 and 33 that Description() writes, so images built by these tests
  // carry the keys of the default board.
  EXPECT_EQ(show.Json()["me"]["variant_keys"]["LOCL"], 0x11);
  EXPECT_EQ(show.Json()["me"]["variant_keys"]["WCOD"], 0x21);
}

// Builds me.bin directly because Image() expects packing to succeed. Besides a section given for a
// raw file, the loop covers a section value and a file type value that pack does not accept.
TEST_F(MeUpdateCommandTest, PackRefusesASectionForARawFile) {
  ui::WriteTextFile(dir / "me.json", Description(kNewer));
  ASSERT_EQ(RunFwsim({"me", "build", (dir / "me.json").string(), "-o", (dir / "me.bin").string()}).exitCode, 0);
  for (const Args &extra : {Args{"--me-file-type", "raw", "--me-section", "compressed"}, Args{"--me-section", "lzma"},
                            Args{"--me-file-type", "pe32"}}) {
    Args args = {"pack", "--flash", (board / "flash.bin").string(), "--board", board.string(), "--large",
                 "--me", (dir / "me.bin").string(), "-o", (dir / "x.bin").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    FwsimRun run = RunFwsim(args);
    EXPECT_EQ(run.exitCode, 2) << Output(run);
    // All rounds share one output name, so a file left by any refused pack would show here.
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
  }
}

}  // namespace
}  // namespace fwsimmetest

namespace fwsimmetest {
namespace {

struct BuildCase {
  const char *name;
  const char *driver;
};

// Derives from TestWithParam directly, since "info" is run without a board directory.
class InfoBuildTest : public ::testing::TestWithParam<BuildCase> {};

// fwsim info says which build of each driver ran.
TEST_P(InfoBuildTest, InfoNamesTheBuildThatRan) {
  if (std::string(GetParam().driver) == "efi" && !FW_RUN_EFI_IMAGES) {
    GTEST_SKIP() << "no .efi build configured, or a sanitizer build";
  }
  FwsimRun run = RunFwsim({"--driver", GetParam().driver, "info", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const nlohmann::json report = run.Json();
  ASSERT_EQ(report["drivers"].size(), 2u);
  for (const auto &d : report["drivers"]) {
    EXPECT_EQ(d["build"], GetParam().driver) << d.dump();
    // Compares two booleans, so it checks both directions: an efi run must have ".efi" in the path
    // and a host run must not.
    EXPECT_EQ(d["path"].get<std::string>().find(std::string(".efi")) != std::string::npos,
              std::string(GetParam().driver) == "efi")
        << d["path"];
  }
  FwsimRun text = RunFwsim({"--driver", GetParam().driver, "info"});
  EXPECT_NE(text.out.find(std::string("Flashwright (") + GetParam().driver + " build"), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Builds, InfoBuildTest,
                         ::testing::Values(BuildCase{"Host", "host"}, BuildCase{"Efi", "efi"}), fwtest::CaseName());

}  // namespace
}  // namespace fwsimmetest
