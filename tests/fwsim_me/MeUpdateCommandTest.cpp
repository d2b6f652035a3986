// fwsim update with an ME image, as a person runs it: board init, me build,
// pack, update; what the JSON report says of the ME and the reset, and what
// the board directory keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/BoardFixture.h"
extern "C" {
#include "board/MeImage.h"
}
#include "platform/board/MeState.h"
#include "platform/core/Files.h"
#include "support/CaseName.h"
#include "support/FwsimRun.h"
#include "support/MeImageBuilder.h"

namespace fwsimmetest {
namespace {

using fwtest::PrintTo;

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
    platform::WriteTextFile(dir / "me.json", Description(version));
    EXPECT_EQ(RunFwsim({"me", "build", (dir / "me.json").string(), "-o", (dir / "me.bin").string()}).exitCode, 0);
    if (corrupt) {
      std::vector<uint8_t> me = platform::ReadBinaryFile(dir / "me.bin");
      me.back() ^= 0x5A;
      platform::WriteBinaryFile(dir / "me.bin", me);
    }
    const fs::path out = dir / "update.bin";
    Args args = {"pack",    "--flash", (board / "flash.bin").string(), "--board", board.string(),
                 "--large", "--me",    (dir / "me.bin").string(),      "-o",      out.string()};
    args.insert(args.end(), packOptions.begin(), packOptions.end());
    const FwsimRun pack = RunFwsim(args);
    EXPECT_EQ(pack.exitCode, 0) << Output(pack);
    return out;
  }
  // An update image whose ME volume carries these bytes as the ME image.
  fs::path ImageOf(const std::vector<uint8_t> &me) {
    platform::WriteBinaryFile(dir / "me.bin", me);
    const fs::path out = dir / "update.bin";
    const FwsimRun pack = RunFwsim({"pack", "--flash", (board / "flash.bin").string(), "--board", board.string(),
                                    "--large", "--me", (dir / "me.bin").string(), "-o", out.string()});
    EXPECT_EQ(pack.exitCode, 0) << Output(pack);
    return out;
  }
  FwsimRun Update(const fs::path &image, Args extra = {}) {
    Args args = {"update", "--board", board.string(), image.string(), "--json", "--no-progress"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunFwsim(args);
  }
  pb::MeState SavedMe() const {
    const std::vector<uint8_t> bytes = platform::ReadBinaryFile(board / "me.json");
    return pb::MeState::FromJson(std::string(bytes.begin(), bytes.end()));
  }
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

INSTANTIATE_TEST_SUITE_P(
    Forms, MeFormTest,
    ::testing::Values(FormCase{"RawFile", {}}, FormCase{"RawSection", {"--me-file-type", "freeform"}},
                      FormCase{"Compressed", {"--me-section", "compressed"}},
                      FormCase{"Guided", {"--me-file-type", "freeform", "--me-section", "guided"}}),
    fwtest::CaseName());

TEST_F(MeUpdateCommandTest, AnEqualImageSendsNothingAndIsDone) {
  FwsimRun run = Update(Image(kRunning));
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json report = run.Json();
  EXPECT_EQ(report["me"]["updated"], false);
  EXPECT_TRUE(report["me"]["final_status"].is_null()) << "no end reply: nothing was sent";
  EXPECT_EQ(report["reset"]["armed"], false);
  EXPECT_EQ(report["me"]["ok"], true);
  EXPECT_EQ(report["me"]["line"], "nothing needed: the ME already runs the image's versions");
  ExpectSavedAt(kRunning);
}

// An ME that allows no update loses nothing when the image asks for what it
// runs already: done, and the line names the fault that did not matter.
TEST_F(MeUpdateCommandTest, AFaultDoesNotFailAnImageTheMeRunsAlready) {
  FwsimRun run = Update(Image(kRunning), {"--me-fault", "capability-zero"});
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json report = run.Json();
  EXPECT_EQ(report["me"]["ok"], true);
  const std::string line = report["me"]["line"];
  EXPECT_EQ(line.rfind("nothing needed: the ME already runs the image's versions; --me-fault capability-zero", 0), 0u)
      << line;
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

// The line the text report prints for the ME ("ME update:  ...").
std::string TextMeLine(const std::string &out) {
  const std::string label = "ME update:  ";
  const size_t at = out.find(label);
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  return out.substr(at + label.size(), end - at - label.size());
}

bool HasLine(const nlohmann::json &missing, const std::string &line) {
  for (const auto &m : missing)
    if (m == line) return true;
  return false;
}

const fwtest::MeVersion kNewerVersion{16, 1, 30, 2000};

// The table's entry of partition name, in a table image.
size_t EntryOffset(const std::vector<uint8_t> &me, const char *name) {
  ME_FPT_HEADER header;
  std::memcpy(&header, me.data() + ME_FPT_HEADER_OFFSET, sizeof header);
  for (uint32_t i = 0; i < header.NumEntries; ++i) {
    const size_t at = ME_FPT_HEADER_OFFSET + sizeof header + i * sizeof(ME_FPT_ENTRY);
    if (std::memcmp(me.data() + at, name, 4) == 0) return at;
  }
  ADD_FAILURE() << name << " is not in the table";
  return 0;
}

struct RefusedCase {
  const char *name;
  std::function<std::vector<uint8_t>()> me;  // a newer ME image the firmware refuses before sending
  const char *says;                          // in the ME line, after "not sent: "
};

class MeRefusedBeforeSendingTest : public MeUpdateCommandTest, public ::testing::WithParamInterface<RefusedCase> {};

// The ME receives nothing, and the tool says why from the image itself: it
// is not done, and nothing was needed is not what it says.
TEST_P(MeRefusedBeforeSendingTest, TheReasonIsTheImagesAndTheRunIsNotDone) {
  const fs::path image = ImageOf(GetParam().me());
  FwsimRun run = Update(image);
  ASSERT_EQ(run.exitCode, 1) << Output(run);
  const nlohmann::json report = run.Json();
  const nlohmann::json &me = report["me"];
  EXPECT_EQ(me["sent"], false);
  EXPECT_EQ(me["updated"], false);
  EXPECT_EQ(me["ok"], false);
  const std::string line = me["line"];
  EXPECT_EQ(line.rfind("not sent: ", 0), 0u) << line;
  EXPECT_NE(line.find(GetParam().says), std::string::npos) << line;
  EXPECT_EQ(line.find("nothing needed"), std::string::npos) << line;
  EXPECT_EQ(line.find("no ME image"), std::string::npos) << line;
  EXPECT_EQ(me["image"]["carried"], true);
  EXPECT_NE(me["image"]["problem"].get<std::string>().find(GetParam().says), std::string::npos) << me.dump();
  EXPECT_TRUE(HasLine(report["missing"], "ME: " + line + " (the BIOS regions are written)")) << report["missing"];
  EXPECT_EQ(report["blocks_expected_written"], report["blocks_expected"]);
  ExpectSavedAt(kRunning);

  FwsimRun text = RunFwsim({"update", "--board", board.string(), image.string(), "--no-progress"});
  EXPECT_EQ(text.exitCode, 1) << Output(text);
  EXPECT_EQ(TextMeLine(text.out), line) << text.out;
  EXPECT_NE(text.out.find("result: not done: ME: " + line), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Images, MeRefusedBeforeSendingTest,
                         ::testing::Values(RefusedCase{"TableWithoutNftp",
                                                       [] {
                                                         auto spec = fwtest::MeSpecAt(kNewerVersion);
                                                         std::erase_if(spec.partitions,
                                                                       [](const auto &p) { return p.name == "NFTP"; });
                                                         return fwtest::BuildMeImage(spec);
                                                       },
                                                       "has no NFTP partition"},
                                           RefusedCase{"FiftyEightEntries",
                                                       [] {
                                                         auto spec = fwtest::MeSpecAt(kNewerVersion);
                                                         spec.tableEntries = 58;
                                                         return fwtest::BuildMeImage(spec);
                                                       },
                                                       "58 entries"},
                                           RefusedCase{"EntryThatWraps",
                                                       [] {
                                                         std::vector<uint8_t> me =
                                                             fwtest::BuildMeImage(fwtest::MeSpecAt(kNewerVersion));
                                                         ME_FPT_ENTRY entry;
                                                         const size_t at = EntryOffset(me, "PMCP");
                                                         std::memcpy(&entry, me.data() + at, sizeof entry);
                                                         entry.Length = 0u - entry.Offset +
                                                                        0x100;  // offset + length wraps to 0x100
                                                         std::memcpy(me.data() + at, &entry, sizeof entry);
                                                         return me;
                                                       },
                                                       "PMCP"},
                                           RefusedCase{"BareIshcPartition",
                                                       [] {
                                                         auto spec = fwtest::MeSpecAt(kNewerVersion);
                                                         spec.bareCpd = "ISHC";
                                                         return fwtest::BuildMeImage(spec);
                                                       },
                                                       "bare ISHC partition"}),
                         fwtest::CaseName());

struct NotReachedCase {
  const char *name;
  bool tamper;  // a byte of a block flipped: Validate refuses the signature
  Args extra;
  const char *says;
};

class MeNotReachedTest : public MeUpdateCommandTest, public ::testing::WithParamInterface<NotReachedCase> {};

// A run that fails before the ME pass says so of the ME, not that nothing
// was needed: the image carries a newer ME image that never left the board.
TEST_P(MeNotReachedTest, TheMeLineSaysWhatFailed) {
  fs::path image = Image(kNewer);
  if (GetParam().tamper) {
    std::vector<uint8_t> bytes = platform::ReadBinaryFile(image);
    bytes[0x100000] ^= 0x01;
    platform::WriteBinaryFile(image, bytes);
  }
  FwsimRun run = Update(image, GetParam().extra);
  ASSERT_EQ(run.exitCode, 1) << Output(run);
  const nlohmann::json report = run.Json();
  const nlohmann::json &me = report["me"];
  EXPECT_EQ(me["ok"], false);
  EXPECT_EQ(me["sent"], false);
  const std::string line = me["line"];
  EXPECT_EQ(line.rfind(std::string("not sent: ") + GetParam().says, 0), 0u) << line;
  EXPECT_EQ(line.find("nothing"), std::string::npos) << line;
  ExpectSavedAt(kRunning);

  Args text = {"update", "--board", board.string(), image.string(), "--no-progress"};
  text.insert(text.end(), GetParam().extra.begin(), GetParam().extra.end());
  FwsimRun again = RunFwsim(text);
  EXPECT_EQ(TextMeLine(again.out), line) << again.out;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MeNotReachedTest,
    ::testing::Values(NotReachedCase{"ValidateFailed", true, {}, "Validate failed"},
                      NotReachedCase{
                          "NoWritePhase", false, {"--flags", "0"}, "the update pass ended before its region passes"}),
    fwtest::CaseName());

// The firmware compares only some partitions before it sends anything; an
// image that differs in another one leaves the ME short of it, and the tool
// says which.
TEST_F(MeUpdateCommandTest, AnImageNewerOnlyInAnUncomparedPartitionIsNotDone) {
  auto spec = fwtest::MeSpecAt({16, 1, 25, 1932});
  for (auto &p : spec.partitions)
    if (p.name == "NFTP") p.version = kNewerVersion;
  FwsimRun run = Update(ImageOf(fwtest::BuildMeImage(spec)));
  ASSERT_EQ(run.exitCode, 1) << Output(run);
  const nlohmann::json report = run.Json();
  const nlohmann::json &me = report["me"];
  EXPECT_EQ(me["sent"], false);
  EXPECT_EQ(me["ok"], false);
  const std::string line = me["line"];
  EXPECT_NE(line.find("NFTP runs 16.1.25.1932, the image carries 16.1.30.2000"), std::string::npos) << line;
  EXPECT_EQ(line.find("nothing needed"), std::string::npos) << line;
}

struct NoMeCase {
  const char *name;
  Args pack;
  const char *why;
};

class MeNoImageTest : public MeUpdateCommandTest, public ::testing::WithParamInterface<NoMeCase> {};

// An update image without an ME file asks nothing of the ME: done, and the
// line says that the image carries none.
TEST_P(MeNoImageTest, NothingIsAskedOfTheMe) {
  Args args = {"pack",         "--flash", (board / "flash.bin").string(), "--board",
               board.string(), "-o",      (dir / "update.bin").string()};
  args.insert(args.end(), GetParam().pack.begin(), GetParam().pack.end());
  ASSERT_EQ(RunFwsim(args).exitCode, 0);
  FwsimRun run = Update(dir / "update.bin");
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json report = run.Json();
  const nlohmann::json &me = report["me"];
  EXPECT_EQ(me["ok"], true);
  EXPECT_EQ(me["image"]["carried"], false);
  EXPECT_EQ(me["line"], std::string("nothing sent: the update image carries no ME image (") + GetParam().why + ")");
}

INSTANTIATE_TEST_SUITE_P(Images, MeNoImageTest,
                         ::testing::Values(NoMeCase{"Small", {}, "a small update image has no ME area"},
                                           NoMeCase{"LargeWithoutMe", {"--large"}, "the ME volume holds no ME file"}),
                         fwtest::CaseName());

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
  const std::vector<uint8_t> keyBefore = platform::ReadBinaryFile(board / "keys/verify-key.pem");
  FwsimRun run = Update(Image(kNewer), {"--me-fault", GetParam().kind});
  ASSERT_EQ(run.exitCode, GetParam().exitCode) << Output(run);
  const nlohmann::json report = run.Json();
  const std::string line = report["me"]["line"];
  EXPECT_NE(line.find(GetParam().says), std::string::npos) << line;
  EXPECT_NE(line.find(std::string("--me-fault ") + GetParam().kind), std::string::npos) << line;
  EXPECT_EQ(report["blocks_expected_written"], report["blocks_expected"]);
  EXPECT_EQ(report["update"]["pending_units"] >= 0, true);
  if (GetParam().exitCode != 0) {
    ExpectMeAt(report["me"]["versions_after"], kRunning);
    ExpectSavedAt(kRunning);
  }
  // The board is whole: it loads and shows, its key as it was.
  EXPECT_EQ(RunFwsim({"board", "show", board.string()}).exitCode, 0);
  EXPECT_EQ(platform::ReadBinaryFile(board / "keys/verify-key.pem"), keyBefore);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MeFaultCommandTest,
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
  platform::WriteTextFile(dir / "desc.json", "{\"partitions\":[{\"name\":\"FTPR\",\"version\":\"15.0.1.2\"}]}");
  const fs::path other = dir / "other";
  FwsimRun init = RunFwsim({"board", "init", other.string(), "--me", (dir / "desc.json").string()});
  ASSERT_EQ(init.exitCode, 0) << Output(init);
  FwsimRun show = RunFwsim({"board", "show", other.string(), "--json"});
  ASSERT_EQ(show.exitCode, 0) << Output(show);
  EXPECT_EQ(show.Json()["me"]["versions"], nlohmann::json({{"FTPR", "15.0.1.2"}}));

  platform::WriteTextFile(dir / "bad.json", "{\"partitions\":[{\"name\":\"FTPR\",\"version\":\"15.0\"}]}");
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

TEST_F(MeUpdateCommandTest, PackRefusesASectionForARawFile) {
  platform::WriteTextFile(dir / "me.json", Description(kNewer));
  ASSERT_EQ(RunFwsim({"me", "build", (dir / "me.json").string(), "-o", (dir / "me.bin").string()}).exitCode, 0);
  for (const Args &extra : {Args{"--me-file-type", "raw", "--me-section", "compressed"}, Args{"--me-section", "lzma"},
                            Args{"--me-file-type", "pe32"}}) {
    Args args = {"pack",    "--flash", (board / "flash.bin").string(), "--board", board.string(),
                 "--large", "--me",    (dir / "me.bin").string(),      "-o",      (dir / "x.bin").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    FwsimRun run = RunFwsim(args);
    EXPECT_EQ(run.exitCode, 2) << Output(run);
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

INSTANTIATE_TEST_SUITE_P(Builds, InfoBuildTest, ::testing::Values(BuildCase{"Host", "host"}, BuildCase{"Efi", "efi"}),
                         fwtest::CaseName());

}  // namespace
}  // namespace fwsimmetest
