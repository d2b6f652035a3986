// fwsim's command line, the same for every command: malformed lines are
// usage errors (exit 2) that run nothing, --json turns every refusal into
// one JSON error object of one shape, and --help exits 0 for every command.
#include <gtest/gtest.h>

#include <filesystem>

#include "board/BoardFixture.h"
#include "support/CaseName.h"
#include "support/FwsimRun.h"

namespace fwsimtest {
namespace {

using fwtest::PrintTo;

using fwtest::FwsimRun;
using fwtest::RunFwsim;
using Args = std::vector<std::string>;

struct BadLine {
  const char *name;
  Args args;
  const char *message;  // a fragment of the refusal
};

class UsageErrorTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(UsageErrorTest, IsExitTwoWithOneJsonErrorObject) {
  Args args = GetParam().args;
  FwsimRun text = RunFwsim(args);
  EXPECT_EQ(text.exitCode, 2) << text.out << text.err;
  EXPECT_NE(text.err.find(GetParam().message), std::string::npos) << text.err;
  EXPECT_EQ(text.out, "");

  // Right after the command words, so that no option takes it for its value.
  const size_t words = args.front() == "board" ? 2 : 1;
  // The clamp is for the bare {"board"} line: words is 2 but args has one element, and begin() + 2
  // would lie past the end. There --json lands at index 1. For TrailingCallerRevision, --json at
  // the end would become the value of --caller-revision and hide the error.
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(std::min(words, args.size())), "--json");
  FwsimRun json = RunFwsim(args);
  EXPECT_EQ(json.exitCode, 2) << json.out << json.err;
  const nlohmann::json refusal = json.Json();
  ASSERT_TRUE(refusal.is_object()) << json.out;
  EXPECT_EQ(refusal.size(), 1u) << refusal;
  // refusal is const, and operator[] on a const json object needs the key to exist, so this check
  // is fatal and comes before the lookups.
  ASSERT_TRUE(refusal.contains("error")) << refusal;
  EXPECT_EQ(refusal["error"]["exit_code"], 2);
  EXPECT_TRUE(refusal["error"]["command"].is_string()) << refusal;
  EXPECT_NE(refusal["error"]["message"].get<std::string>().find(GetParam().message), std::string::npos) << refusal;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UsageErrorTest,
    ::testing::Values(
        BadLine{
            "TrailingCallerRevision", {"update", "--board", "b", "u.bin", "--caller-revision"}, "--caller-revision"},
        BadLine{"FlagsWithEmptyValue", {"update", "--board", "b", "u.bin", "--flags="}, "--flags= has no value"},
        BadLine{"BoardWithEmptyValueBeforeAnArgument", {"update", "--board=", "u.bin"}, "--board= has no value"},
        BadLine{"FlagsTwiceDifferent",
                {"update", "--board", "b", "u.bin", "--flags", "0", "--flags", "0x10"},
                "given twice with different values"},
        BadLine{"BoardTwiceDifferent",
                {"pack", "--board", "a", "--board", "b", "--flash", "f", "-o", "o"},
                "given twice with different values"},
        BadLine{"FlagsNotANumber", {"update", "--board", "b", "u.bin", "--flags", "ten"}, "not a 32-bit number"},
        BadLine{
            "FlagsPast32Bits", {"update", "--board", "b", "u.bin", "--flags", "0x100000000"}, "not a 32-bit number"},
        BadLine{"CountOnlyFlags", {"update", "--board", "b", "u.bin", "--flags", "0x80000010"}, "bit 31 (count only)"},
        BadLine{"UpdateWithoutBoard", {"update", "u.bin"}, "--board"},
        BadLine{"UpdateTwoImages", {"update", "--board", "b", "u.bin", "v.bin"}, "v.bin"},
        BadLine{"UnknownOption", {"pack", "--flash", "f", "--board", "b", "-o", "o", "--verbose"}, "--verbose"},
        BadLine{
            "ProgressAndNoProgress", {"update", "--board", "b", "u.bin", "--progress", "--no-progress"}, "excludes"},
        BadLine{"UnknownCommand", {"flash", "x"}, "unknown command 'flash'"},
        BadLine{"BoardWithoutSubcommand", {"board"}, "subcommand"},
        BadLine{"InfoWithAnArgument", {"info", "extra"}, "extra"},
        BadLine{"BootTrailingOption", {"boot", "s.json", "--bogus"}, "--bogus"},
        BadLine{"TooLongProject",
                {"board", "init", "/nonexistent/b", "--project", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"},
                "is 30 characters; the BIOS tag's field holds at most 29"},
        BadLine{
            "TooLongVendor", {"board", "init", "/nonexistent/b", "--vendor", std::string(40, 'V')}, "is 40 characters"},
        BadLine{"TagOffsetPastTheFlash",
                {"board", "init", "/nonexistent/b", "--tag-offset", "0xFFFFF0"},
                "not a flash offset the tag fits at"},
        BadLine{"OutdatedTagAndNoTag",
                {"board", "init", "/nonexistent/b", "--outdated", "--no-tag"},
                "--outdated excludes --no-tag"},
        BadLine{"PackKeyAndUnsigned",
                {"pack", "--flash", "f", "--board", "b", "-o", "o", "--key", "k.pem", "--unsigned"},
                "--key excludes --unsigned"},
        BadLine{"PackKeyAndSignCommand",
                {"pack", "--flash", "f", "--board", "b", "-o", "o", "--key", "k.pem", "--sign-with-command", "true"},
                "--key excludes --sign-with-command"},
        BadLine{"VerifyTpmWithoutMeasure", {"verify", "--tpm", "model", "a.efi"}, "--tpm requires --measure"}),
    fwtest::CaseName());

// The same value twice is what was meant once.
TEST(CommandLineTest, AnOptionTwiceWithTheSameValueIsAccepted) {
  FwsimRun run = RunFwsim({"update", "--board", "/nonexistent/board", "--board", "/nonexistent/board", "u.bin"});
  EXPECT_EQ(run.exitCode, 3) << run.err;  // past the command line, to the missing board
  // Exit 3 alone would not tell which input was refused, as u.bin is a second one; the text pins
  // it to the board.
  EXPECT_NE(run.err.find("no such board directory"), std::string::npos) << run.err;
}

TEST(CommandLineTest, EveryCommandHasHelpWithTheExitCodes) {
  for (const Args &args : {Args{"--help"}, Args{"update", "--help"}, Args{"pack", "--help"}, Args{"info", "--help"},
                           Args{"boot", "--help"}, Args{"board", "--help"}, Args{"board", "init", "--help"},
                           Args{"board", "show", "--help"}}) {
    // Names the command in a failure: {"board", "init", "--help"} has three words and traces as
    // "board init", {"update", "--help"} has two and traces as "update".
    SCOPED_TRACE(args.front() + (args.size() > 2 ? " " + args[1] : ""));
    FwsimRun run = RunFwsim(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Usage: fwsim"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2  bad command line"), std::string::npos) << run.out;
  }
  FwsimRun update = RunFwsim({"update", "--help"});
  EXPECT_NE(update.out.find("bit 31 (count only)"), std::string::npos) << update.out;
  EXPECT_NE(update.out.find("no write phase"), std::string::npos) << update.out;
}

TEST(CommandLineTest, VersionIsOneLineAndExitsZero) {
  FwsimRun run = RunFwsim({"--version"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.rfind("fwsim ", 0) == 0) << run.out;
  // The first newline must be the last character, so there is one line. For empty output both
  // sides would be npos (0 - 1 wraps), which the prefix check above rules out.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(CommandLineTest, NoCommandPrintsTheHelpAndIsAUsageError) {
  FwsimRun run = RunFwsim({});
  EXPECT_EQ(run.exitCode, 2);
  // The help goes to standard output here even though the exit code is 2; the malformed lines of
  // the table leave that stream empty.
  EXPECT_NE(run.out.find("update"), std::string::npos) << run.out;
}

// Refusals past the command line have the same shape, for every command.
TEST(CommandLineTest, InputRefusalsAreTheSameJsonObject) {
  const std::string missing = "/nonexistent/fwsim-board";
  for (const Args &args :
       {Args{"update", "--board", missing, "u.bin", "--json"}, Args{"board", "show", missing, "--json"},
        Args{"pack", "--board", missing, "--flash", "f", "-o", "o", "--json"},
        Args{"boot", "/nonexistent/s.json", "--json"},
        Args{"board", "init", "/tmp/fwsim-cl-board", "--key", "/nonexistent/key.pem", "--json"}}) {
    SCOPED_TRACE(args.front());
    FwsimRun run = RunFwsim(args);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const nlohmann::json refusal = run.Json();
    ASSERT_TRUE(refusal.is_object());
    EXPECT_EQ(refusal.size(), 1u) << refusal;
    EXPECT_EQ(refusal["error"]["exit_code"], 3) << refusal;
    EXPECT_FALSE(refusal["error"]["message"].get<std::string>().empty());
  }
}

// board init reports in JSON like every other command: the board it made
// and its key id, or the one error object.
TEST(CommandLineTest, BoardInitTakesJson) {
  const std::filesystem::path dir = boardtest::ScratchDir("fwsim-init");
  // init must find no board here: one left by an interrupted run would make the first call fail
  // just as the second one below does.
  std::filesystem::remove_all(dir);
  const std::string key = boardtest::TestKeyPath("board-key.pem");
  FwsimRun made = RunFwsim({"board", "init", dir.string(), "--key", key, "--json"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const nlohmann::json report = made.Json();
  EXPECT_EQ(report["board"], dir.string());
  EXPECT_EQ(report["key_id"].get<std::string>().size(), 64u) << report;
  EXPECT_FALSE(report.contains("error"));

  // The same command again meets the board it just made. That counts as a usage error, exit 2, not
  // as bad input.
  FwsimRun again = RunFwsim({"board", "init", dir.string(), "--key", key, "--json"});
  EXPECT_EQ(again.exitCode, 2) << again.err;
  const nlohmann::json refusal = again.Json();
  EXPECT_EQ(refusal.size(), 1u) << refusal;
  EXPECT_EQ(refusal["error"]["command"], "board init");
  EXPECT_EQ(refusal["error"]["exit_code"], 2);
  EXPECT_NE(refusal["error"]["message"].get<std::string>().find("already holds a board"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fwsimtest
