// fwsim board/pack/update as a person runs them: a board directory, an image
// packed by the tool, and every kind of malformed image refused with a clear
// message and the board's flash left byte for byte as it was.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>

#include "E2eFixture.h"
#include "platform/core/Files.h"
#include "platform/updateimage/SignedArea.h"
#include "support/CaseName.h"
#include "support/FwsimRun.h"

namespace e2e {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
using fwtest::FwsimRun;
using fwtest::RunFwsim;

// Standard output first, then standard error. It serves as the failure message, and as the text to
// search where a test does not care which stream carries a message.
std::string Output(const FwsimRun &run) { return run.out + run.err; }

class FwsimUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boardtest::ScratchDir("fwsim");
    fs::remove_all(dir);
    fs::create_directories(dir);
    board = (dir / "board").string();
    FwsimRun init = RunFwsim({"board", "init", board, "--key", boardtest::TestKeyPath("board-key.pem")});
    ASSERT_EQ(init.exitCode, 0) << Output(init);
    platform::WriteBinaryFile(dir / "new.bin", NewFlash());
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<uint8_t> Pack(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"pack", "--flash", (dir / "new.bin").string(), "--board", board, "-o", Image()};
    args.insert(args.end(), extra.begin(), extra.end());
    FwsimRun pack = RunFwsim(args);
    EXPECT_EQ(pack.exitCode, 0) << Output(pack);
    return platform::ReadBinaryFile(dir / "update.bin");
  }

  std::string Image() const { return (dir / "update.bin").string(); }

  // Leaves the exit code to the caller, since the tests here expect 0, 1, 2 or 3 depending on the
  // case.
  FwsimRun Update(const std::string &image, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"update", "--board", board, image};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunFwsim(args);
  }

  std::vector<uint8_t> BoardFile(const char *name) { return platform::ReadBinaryFile(fs::path(board) / name); }

  fs::path dir;
  std::string board;
};

TEST_F(FwsimUpdateTest, PackThenUpdateWritesTheBoardAndReportsIt) {
  const std::vector<uint8_t> before = BoardFile("flash.bin");
  // Whole images are compared, signatures included, so this holds only while packing the same
  // flash with the same key gives the same bytes.
  ASSERT_EQ(Pack(), SmallImage());  // the tool and the library pack alike

  FwsimRun update = Update(Image(), {"--json"});

  ASSERT_EQ(update.exitCode, 0) << Output(update);
  const nlohmann::json report = update.Json();
  EXPECT_EQ(report["validate"]["code"], 0);
  EXPECT_EQ(report["validate"]["status_text"], "Image validation sucessfully completed. ");
  EXPECT_EQ(report["validate"]["pending_units"], 4560);
  EXPECT_EQ(report["update"]["code"], 0);
  EXPECT_EQ(report["update"]["status_text"], "BIOS update successfully completed. ");
  // The lengths in kPassRanges add up to 0xBD0000 bytes, which is 189 blocks of 0x10000. The image
  // carries 206 blocks; the other 17 belong to the range from 0x60000 that no pass writes.
  EXPECT_EQ(report["blocks_written"], 189);
  EXPECT_EQ(report["blocks_refused"], 0);
  EXPECT_EQ(report["done"], true);
  EXPECT_EQ(report["blocks_expected"], 189);
  EXPECT_EQ(report["blocks_differing"], 0);
  EXPECT_FALSE(report.contains("error")) << report;
  const std::vector<uint8_t> after = BoardFile("flash.bin");
  for (const Range &range : kPassRanges) {
    EXPECT_EQ(std::memcmp(after.data() + range.start, NewFlash().data() + range.start, range.length), 0)
        << std::hex << range.start;
  }
  // These two ranges are the gaps kPassRanges leaves: 0x60000 to 0x170000 and 0xCE0000 to the end
  // of the 16 MiB. Together they are 67 blocks, which with the 189 written make up all 256. They
  // must keep the old bytes.
  EXPECT_EQ(std::memcmp(after.data() + 0x60000, before.data() + 0x60000, 0x110000), 0);
  EXPECT_EQ(std::memcmp(after.data() + 0xCE0000, before.data() + 0xCE0000, 0x320000), 0);
  const int seconds = BoardFile("cmos.bin").at(0x60);
  EXPECT_GT(seconds, 0);
  EXPECT_EQ(report["cmos_flash_seconds"], seconds);
  EXPECT_EQ(report["write_phase"], true);
  EXPECT_EQ(report["write_phase_seconds"], seconds);
  EXPECT_EQ(report["update"]["pending_units"], 0);
  EXPECT_EQ(fwtest::NumbersAsStrings(report), std::vector<std::string>{}) << "integers are JSON numbers";

  // A person reads this run's write phase and what pending units are.
  FwsimRun text = Update(Image());
  ASSERT_EQ(text.exitCode, 0) << Output(text);
  // The second run stores its own duration in the byte, so it is read again instead of being
  // compared with the first run's value.
  const int again = BoardFile("cmos.bin").at(0x60);
  EXPECT_NE(text.out.find("write phase: " + std::to_string(again) + " s (this run, from CMOS byte 0x60)\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("pending units after Validate: 4560 (units of 4 KiB of work still to do)\n"),
            std::string::npos)
      << text.out;
}

// --validate-only: Validate alone, its result and the pending units, and
// not a byte of the board changes, for a good image and for a refused one.
TEST_F(FwsimUpdateTest, ValidateOnlyReportsAndChangesNothing) {
  std::vector<uint8_t> image = Pack();
  const std::vector<uint8_t> flash = BoardFile("flash.bin");
  const std::vector<uint8_t> cmos = BoardFile("cmos.bin");
  const auto stamp = fs::last_write_time(fs::path(board) / "flash.bin");

  FwsimRun json = Update(Image(), {"--validate-only", "--json"});
  ASSERT_EQ(json.exitCode, 0) << Output(json);
  const nlohmann::json report = json.Json();
  EXPECT_EQ(report["validate"]["code"], 0);
  EXPECT_EQ(report["validate"]["pending_units"], 4560);
  EXPECT_EQ(report["update"], nullptr);
  EXPECT_EQ(report["validate_only"], true);
  EXPECT_EQ(report["valid"], true);
  EXPECT_FALSE(report.contains("blocks_written")) << report;
  EXPECT_FALSE(report.contains("error")) << report;

  FwsimRun text = Update(Image(), {"--validate-only"});
  ASSERT_EQ(text.exitCode, 0) << Output(text);
  EXPECT_NE(text.out.find("Validate:  0x00000000"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("pending units after Validate: 4560 (units of 4 KiB"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Update:    not called (--validate-only); the board is unchanged"), std::string::npos)
      << text.out;

  // The model still checks the signature.
  image[0xCFFF00] ^= 0x01;
  platform::WriteBinaryFile(dir / "tampered.bin", image);
  FwsimRun refused = Update((dir / "tampered.bin").string(), {"--validate-only", "--json"});
  EXPECT_EQ(refused.exitCode, 1) << Output(refused);
  const nlohmann::json no = refused.Json();
  EXPECT_EQ(no["validate"]["code_name"], "UPDATE_ERR_SECURITY_VERIFY") << no;
  EXPECT_EQ(no["valid"], false);
  EXPECT_EQ(no["error"]["exit_code"], 1);

  EXPECT_EQ(BoardFile("flash.bin"), flash);
  EXPECT_EQ(BoardFile("cmos.bin"), cmos);
  EXPECT_EQ(fs::last_write_time(fs::path(board) / "flash.bin"), stamp) << "not even rewritten";
}

// A run without a write phase does not pass off CMOS byte 0x60 as its own:
// the byte still holds the seconds of the earlier run's write phase.
TEST_F(FwsimUpdateTest, NoWritePhaseLabelsTheStoredSecondsAsEarlier) {
  Pack();
  ASSERT_EQ(Update(Image()).exitCode, 0);
  const int earlier = BoardFile("cmos.bin").at(0x60);
  // The test needs a nonzero value left by a run that really wrote, or there would be no earlier
  // duration to label.
  ASSERT_GT(earlier, 0);

  FwsimRun text = Update(Image(), {"--flags", "0"});
  EXPECT_EQ(text.exitCode, 1) << Output(text);
  EXPECT_NE(text.out.find("write phase: no write phase in this run (CMOS byte 0x60 holds " + std::to_string(earlier) +
                          ", from an earlier run)"),
            std::string::npos)
      << text.out;
  // The wording used for a run's own duration must not appear alongside the other label.
  EXPECT_EQ(text.out.find(" s (this run"), std::string::npos) << text.out;

  FwsimRun json = Update(Image(), {"--flags", "0", "--json"});
  const nlohmann::json report = json.Json();
  EXPECT_EQ(report["write_phase"], false);
  EXPECT_EQ(report["write_phase_seconds"], nullptr);
  // Two runs without a write phase have gone by, and the byte still holds the first run's value.
  EXPECT_EQ(report["cmos_flash_seconds"], earlier);
}

// The bar is redrawn in place (carriage return, line, erase to its end) and
// never wider than the terminal, whatever the width.
class FwsimProgressWidthTest : public FwsimUpdateTest, public ::testing::WithParamInterface<int> {};

// Takes standard error apart at the carriage returns. Each piece up to the next carriage return or
// newline is one drawing of the bar, and the last piece may run to the end of the output. COLUMNS
// tells the tool how wide the terminal is.
TEST_P(FwsimProgressWidthTest, BarFitsTheTerminalAndRedrawsInPlace) {
  Pack();
  fwtest::FwsimLimits limits;
  limits.environment = {"COLUMNS=" + std::to_string(GetParam())};
  FwsimRun run = RunFwsim({"update", "--board", board, Image(), "--progress"}, limits);
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  size_t draws = 0;
  for (size_t at = run.err.find('\r'); at != std::string::npos; at = run.err.find('\r', at + 1)) {
    const size_t end = run.err.find_first_of("\r\n", at + 1);
    std::string line = run.err.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    // Fatal, because with fewer than three characters the subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(line.size(), 3u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), "\x1b[K") << "erases what a longer line left";
    // The erase sequence takes up no column, so it is removed before the width is measured.
    line.resize(line.size() - 3);
    // Strictly less than the width: text in the last column can make a terminal wrap, and a
    // carriage return would then go back only to the start of the new line.
    EXPECT_LT(static_cast<int>(line.size()), GetParam()) << "'" << line << "'";
    EXPECT_NE(line.find('%'), std::string::npos) << line;
    ++draws;
  }
  // Keeps the test from passing when the loop found nothing, or next to nothing, to check.
  EXPECT_GE(draws, 3u) << run.err;
  EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Columns, FwsimProgressWidthTest, ::testing::Values(12, 30, 50, 200));

// The bar follows PendingUnits against the total Validate left, redrawn at
// every progress record: the BIOS blocks take it to 3024 of 4560 units done
// away (66 %), and the ME's share comes off before the end record, which
// shows 100 %.
TEST_F(FwsimUpdateTest, ProgressBarFollowsPendingUnitsAndLeavesTheJsonClean) {
  Pack();
  FwsimRun run = Update(Image(), {"--json", "--progress"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  // When the first newline is also the last character, the output is a single line and no part of
  // the bar has strayed into it.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line of JSON on stdout:\n" << run.out;
  EXPECT_TRUE(run.Json().is_object()) << run.out;

  EXPECT_NE(run.err.find("validating"), std::string::npos) << run.err;
  std::vector<int> percents;
  // Matches only a closing bracket followed by spaces and a percentage, so other text on standard
  // error does not count as a drawing.
  const std::regex bar(R"(\] +([0-9]+)%)");
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), bar); it != std::sregex_iterator(); ++it) {
    percents.push_back(std::stoi((*it)[1].str()));
  }
  ASSERT_GE(percents.size(), 3u) << run.err;
  EXPECT_EQ(percents.front(), 0);
  // Equal neighbours are allowed, since small steps can round down to the same percentage.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.err;
  EXPECT_EQ(percents.back(), 100);
  // Each 64 KiB block is 16 units of 4 KiB, so 189 blocks account for 3024 units, and 302400 /
  // 4560 rounds down to 66. The size check above makes the index valid.
  EXPECT_EQ(percents[percents.size() - 2], 3024 * 100 / 4560) << "the last BIOS block's report";
  EXPECT_NE(run.err.find("finished   [########################################] 100%"), std::string::npos) << run.err;

  FwsimRun quiet = Update(Image(), {"--no-progress"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

TEST_F(FwsimUpdateTest, RefusedValidateSkipsUpdateAndExitsWithOne) {
  // Makes the fixture's board again under a project name for which Validate answers
  // UPDATE_ERR_TAG_PROJECT.
  FwsimRun init = RunFwsim(
      {"board", "init", board, "--force", "--project", "VX3318QX", "--key", boardtest::TestKeyPath("board-key.pem")});
  ASSERT_EQ(init.exitCode, 0) << Output(init);
  Pack();
  // Read only after the second init, because that has replaced the flash the fixture made.
  const std::vector<uint8_t> before = BoardFile("flash.bin");

  FwsimRun update = Update(Image());

  EXPECT_EQ(update.exitCode, 1) << Output(update);
  EXPECT_NE(update.out.find("0x80000002 UPDATE_ERR_TAG_PROJECT  \"Image integrity check failed.\""), std::string::npos)
      << Output(update);
  EXPECT_NE(update.out.find("Update:    not called"), std::string::npos) << Output(update);
  EXPECT_NE(update.out.find("result: not done: Validate returned 0x80000002"), std::string::npos) << Output(update);
  EXPECT_EQ(BoardFile("flash.bin"), before);
}

// The flash service refuses a block whose own signature does not check, even
// when the signed area, re-signed over the change, passes the SMM side.
// Update still returns 0: the driver reads no status back.
TEST_F(FwsimUpdateTest, OneBlockRefusedByTheFlashServiceIsNotDone) {
  std::vector<uint8_t> image = Pack();
  constexpr size_t kBlockSpan = 48 + 0x10000 + 524;
  image[0x20 + 5 * kBlockSpan + 48 + 0x100] ^= 0x01;  // block 5: flash 0x50000, a pass range
  ui::SignSignedArea(std::span<uint8_t>(image.data(), image.size()), BoardKey());
  platform::WriteBinaryFile(dir / "one-bad-block.bin", image);

  FwsimRun update = Update((dir / "one-bad-block.bin").string(), {"--json"});

  EXPECT_EQ(update.exitCode, 1) << Output(update);
  const nlohmann::json report = update.Json();
  EXPECT_EQ(report["update"]["code"], 0) << "the driver reports success: " << report;
  EXPECT_EQ(report["blocks_written"], 188);
  EXPECT_EQ(report["blocks_refused"], 1);
  EXPECT_EQ(report["done"], false);
  ASSERT_TRUE(report.contains("error")) << report;
  EXPECT_EQ(report["error"]["exit_code"], 1);
  const std::string message = report["error"]["message"];
  EXPECT_NE(message.find("1 block refused by the flash service"), std::string::npos) << message;
  EXPECT_NE(message.find("block for flash offset 0x50000: bad signature"), std::string::npos) << message;
  EXPECT_NE(message.find("the flash differs from the image in 1 block of 189"), std::string::npos) << message;

  FwsimRun text = Update((dir / "one-bad-block.bin").string());
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.out.find("result: not done: 1 block refused by the flash service"), std::string::npos) << Output(text);
}

// Bit 31 turns Update into a second validation pass that writes nothing.
TEST_F(FwsimUpdateTest, CountOnlyFlagsAreAUsageError) {
  Pack();
  const std::vector<uint8_t> flash = BoardFile("flash.bin");
  const std::vector<uint8_t> cmos = BoardFile("cmos.bin");
  // All three values have bit 31 set, with other bits, alone, and together with every other bit;
  // the last is 0xFFFFFFFF written in decimal, so both notations are parsed.
  for (const char *flags : {"0x80000010", "0x80000000", "4294967295"}) {
    SCOPED_TRACE(flags);
    FwsimRun update = Update(Image(), {"--flags", flags, "--json"});
    EXPECT_EQ(update.exitCode, 2) << Output(update);
    const nlohmann::json refusal = update.Json();
    EXPECT_EQ(refusal["error"]["exit_code"], 2) << refusal;
    EXPECT_NE(refusal["error"]["message"].get<std::string>().find("bit 31 (count only)"), std::string::npos) << refusal;
    // The error object is the only top-level key, so there is no validate result either: the flags
    // are refused before the driver is called.
    EXPECT_EQ(refusal.size(), 1u) << "nothing ran: " << refusal;
  }
  EXPECT_EQ(BoardFile("flash.bin"), flash);
  EXPECT_EQ(BoardFile("cmos.bin"), cmos);
}

// Validate alone runs with the default flags, which verify the signature:
// --flags would let it call an image valid that it never verified, and
// the two are refused together, in either order, before anything runs.
TEST_F(FwsimUpdateTest, FlagsWithValidateOnlyAreAUsageError) {
  Pack();
  const std::vector<uint8_t> flash = BoardFile("flash.bin");
  const std::vector<std::vector<std::string>> lines = {{"--validate-only", "--flags", "0", "--json"},
                                                       {"--flags", "0x10", "--validate-only", "--json"}};
  for (const auto &extra : lines) {
    SCOPED_TRACE(extra[0]);
    FwsimRun update = Update(Image(), extra);
    EXPECT_EQ(update.exitCode, 2) << Output(update);
    const nlohmann::json refusal = update.Json();
    EXPECT_EQ(refusal.size(), 1u) << "nothing ran: " << refusal;
    EXPECT_EQ(refusal["error"]["exit_code"], 2) << refusal;
    const std::string message = refusal["error"]["message"];
    EXPECT_NE(message.find("--flags"), std::string::npos) << message;
    EXPECT_NE(message.find("--validate-only"), std::string::npos) << message;
  }
  FwsimRun text = Update(Image(), {"--validate-only", "--flags", "0"});
  EXPECT_EQ(text.exitCode, 2) << Output(text);
  EXPECT_EQ(text.out, "");
  EXPECT_NE(text.err.find("--validate-only"), std::string::npos) << text.err;
  EXPECT_EQ(BoardFile("flash.bin"), flash);
}

// With flags 0 the verification is left to the update pass; for a caller
// revision that is not the current interface the run rules end that pass
// before its write phase, and Update returns 0 with nothing written.
struct EarlyEnd {
  const char *name;
  // Kept as text because it is passed to the command line as it stands.
  const char *callerRevision;
};

class FwsimEarlyEndTest : public FwsimUpdateTest, public ::testing::WithParamInterface<EarlyEnd> {};

// Both calls return 0 here, so the return codes alone would look like success. The exit code has
// to come from the missing write phase.
TEST_P(FwsimEarlyEndTest, UpdatePassWithoutAWritePhaseIsNotDone) {
  Pack();
  const std::vector<uint8_t> flash = BoardFile("flash.bin");

  FwsimRun update = Update(Image(), {"--flags", "0", "--caller-revision", GetParam().callerRevision, "--json"});

  EXPECT_EQ(update.exitCode, 1) << Output(update);
  const nlohmann::json report = update.Json();
  EXPECT_EQ(report["validate"]["code"], 0) << report;
  EXPECT_EQ(report["update"]["code"], 0) << report;
  EXPECT_EQ(report["blocks_written"], 0);
  EXPECT_EQ(report["done"], false);
  EXPECT_EQ(report["error"]["exit_code"], 1);
  EXPECT_NE(report["error"]["message"].get<std::string>().find("no write phase"), std::string::npos) << report;
  EXPECT_EQ(BoardFile("flash.bin"), flash);
}

INSTANTIATE_TEST_SUITE_P(CallerRevisions, FwsimEarlyEndTest,
                         ::testing::Values(EarlyEnd{"Revision0202", "0x0202"}, EarlyEnd{"Revision0101", "0x0101"}),
                         fwtest::CaseName());

// A current caller (0x0102) has its image verified and written also with
// flags 0: the same command line minus the early end is done.
TEST_F(FwsimUpdateTest, FlagsZeroWithACurrentCallerIsDone) {
  Pack();
  FwsimRun update = Update(Image(), {"--flags", "0", "--caller-revision", "0x0102", "--json"});
  EXPECT_EQ(update.exitCode, 0) << Output(update);
  EXPECT_EQ(update.Json()["blocks_written"], 189);
}

struct Malformed {
  const char *name;
  void (*mutate)(std::vector<uint8_t> &image);
  int exit;
  const char *message;
};

void Truncate(std::vector<uint8_t> &image) { image.resize(0xD00000); }
// Only the last 0x100 bytes go. The capsule header at 0xD0F700 (0xD10000 - 0x900) survives, so the
// area's size is still known and the message differs from that of Truncate.
void CutInsideSignedArea(std::vector<uint8_t> &image) { image.resize(0xD10000 - 0x100); }
void TooShortForHeader(std::vector<uint8_t> &image) { image.resize(12); }
void Empty(std::vector<uint8_t> &image) { image.clear(); }
void WrongMagic(std::vector<uint8_t> &image) { std::memcpy(image.data() + 8, "_ZELPFAU", 8); }
void BadCapsuleGuid(std::vector<uint8_t> &image) { image[0xD0F700 + 3] ^= 0xFF; }
// The size 0x800 is stored low byte first from offset 16, so setting byte 17 to 9 makes it 0x900.
void BadCapsuleHeaderSize(std::vector<uint8_t> &image) { image[0xD0F700 + 17] = 0x09; }
void CorruptSignedArea(std::vector<uint8_t> &image) { image[0xCFFF00] ^= 0x01; }
// Unlike the test with one refused block, nothing is signed again, so the signature over the whole
// area fails first.
void CorruptBlock(std::vector<uint8_t> &image) { image[0x20 + 5 * (48 + 0x10000 + 524) + 48 + 0x777] ^= 0x80; }
// The byte is 0x59 past the start of the capsule header, within its 0x800 bytes but beyond the
// GUID and size fields, so the header itself still parses.
void CorruptSignature(std::vector<uint8_t> &image) { image[0xD0F720 + 40 + 17] ^= 0x01; }
void BlockOverlapsEnd(std::vector<uint8_t> &image) {
  const uint32_t dataSize = 0x00D00000;
  // Block 200 starts at 0x20 + 200 * 0x1023C = 0xC9BF00, and its data size is at offset 32. With
  // the 48-byte header and 524-byte trailer the block claims 0xD0023C bytes, the figure in the
  // expected message.
  std::memcpy(image.data() + 0x20 + 200 * (48 + 0x10000 + 524) + 32, &dataSize, sizeof dataSize);
}
// A volume header at the ME offset whose length runs past the signed area.
void MeVolumeOverlapsEnd(std::vector<uint8_t> &image) {
  const uint64_t length = 0x20000;
  // The volume would end at 0xD20000, which is 0x10000 past the signed area. The signature written
  // next is what makes these bytes count as a volume header at all.
  std::memcpy(image.data() + 0xD00000 + 32, &length, sizeof length);
  std::memcpy(image.data() + 0xD00000 + 40, "_FVH", 4);
}
void FirstBlockPastEnd(std::vector<uint8_t> &image) {
  // Only 0x20 bytes remain from here to 0xD10000, fewer than the 48 of a block header.
  const uint32_t first = 0xD0FFE0;
  std::memcpy(image.data(), &first, sizeof first);
}

class FwsimMalformedTest : public FwsimUpdateTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(FwsimMalformedTest, IsRefusedWithAClearMessageAndTheFlashUnchanged) {
  std::vector<uint8_t> image = Pack();
  GetParam().mutate(image);
  platform::WriteBinaryFile(dir / "bad.bin", image);
  const std::vector<uint8_t> flash = BoardFile("flash.bin");
  const std::vector<uint8_t> cmos = BoardFile("cmos.bin");

  FwsimRun update = Update((dir / "bad.bin").string());

  EXPECT_EQ(update.exitCode, GetParam().exit) << Output(update);
  EXPECT_NE(Output(update).find(GetParam().message), std::string::npos) << Output(update);
  EXPECT_EQ(BoardFile("flash.bin"), flash);
  if (GetParam().exit == 3) {
    EXPECT_EQ(BoardFile("cmos.bin"), cmos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FwsimMalformedTest,
    ::testing::Values(
        Malformed{"Truncated", Truncate, 3, "shorter than the smallest signed area (0xD10000 bytes): truncated"},
        Malformed{"CutInsideSignedArea", CutInsideSignedArea, 3,
                  "shorter than its signed area (0xD10000 bytes): truncated"},
        Malformed{"TooShortForItsHeader", TooShortForHeader, 3, "too short for its 16-byte container header"},
        Malformed{"Empty", Empty, 3, "too short for its 16-byte container header"},
        Malformed{"WrongMagic", WrongMagic, 3, "no \"_ZELPFAT\" magic at offset 8"},
        Malformed{"BadCapsuleGuid", BadCapsuleGuid, 3, "bad capsule header"},
        Malformed{"BadCapsuleHeaderSize", BadCapsuleHeaderSize, 3, "bad capsule header"},
        Malformed{"BlockOverlapsTheEnd", BlockOverlapsEnd, 3,
                  "block 200 at 0xC9BF00 (0xD0023C bytes) overlaps the end of the signed area"},
        Malformed{"FirstBlockPastTheEnd", FirstBlockPastEnd, 3, "overlaps the end of the signed area"},
        Malformed{"MeVolumeOverlapsTheEnd", MeVolumeOverlapsEnd, 3,
                  "the ME firmware volume at 0xD00000 (0x20000 bytes) overlaps the end of the signed area (0xD10000)"},
        Malformed{"CorruptedSignedArea", CorruptSignedArea, 1,
                  "0x80001002 UPDATE_ERR_SECURITY_VERIFY  \"Security verification failed.\""},
        Malformed{"CorruptedBlock", CorruptBlock, 1, "\"Security verification failed.\""},
        Malformed{"CorruptedSignature", CorruptSignature, 1, "\"Security verification failed.\""}),
    fwtest::CaseName());

TEST_F(FwsimUpdateTest, ImageSignedWithAnotherKeyIsRefusedByTheBoard) {
  // The board is still passed to pack, but the key named explicitly is the one that signs.
  Pack({"--key", boardtest::TestKeyPath("other-key.pem")});
  const std::vector<uint8_t> flash = BoardFile("flash.bin");
  FwsimRun update = Update(Image());
  EXPECT_EQ(update.exitCode, 1);
  EXPECT_NE(Output(update).find("signed with another key"), std::string::npos) << Output(update);
  EXPECT_EQ(BoardFile("flash.bin"), flash);
}

TEST_F(FwsimUpdateTest, BoardWithFlashOfTheWrongSizeIsRefused) {
  Pack();
  platform::WriteBinaryFile(fs::path(board) / "flash.bin", std::vector<uint8_t>(0x800000, 0xFF));
  FwsimRun update = Update(Image());
  EXPECT_EQ(update.exitCode, 3);
  EXPECT_NE(update.err.find("flash.bin is 8388608 bytes"), std::string::npos) << Output(update);
}

}  // namespace
}  // namespace e2e
