// fwsim board/pack/update as a person runs them: a board directory, an image
// packed by the tool, and every kind of malformed image refused with a clear
// message and the board's flash left byte for byte as it was.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "E2eFixture.h"
#include "platform/updateimage/Files.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct Result {
  int exit = -1;
  std::string output;  // stdout and stderr
};

Result Fwsim(const std::string &args) {
  Result result;
  FILE *pipe = popen((std::string(FWSIM_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// stdout and stderr apart: the progress bar goes to stderr, the report to stdout.
struct SplitResult {
  int exit = -1;
  std::string out, err;
};

SplitResult FwsimSplit(const std::string &args, const fs::path &errFile) {
  SplitResult result;
  FILE *pipe = popen((std::string(FWSIM_PATH) + " " + args + " 2>" + errFile.string()).c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> err = ui::ReadBinaryFile(errFile);
  result.err.assign(err.begin(), err.end());
  return result;
}

class FwsimUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boardtest::ScratchDir("fwsim");
    fs::remove_all(dir);
    fs::create_directories(dir);
    board = (dir / "board").string();
    Result init = Fwsim("board init " + board + " --key " + boardtest::TestKeyPath("board-key.pem"));
    ASSERT_EQ(init.exit, 0) << init.output;
    ui::WriteBinaryFile(dir / "new.bin", NewFlash());
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<uint8_t> Pack(const std::string &extra = "") {
    Result pack = Fwsim("pack --flash " + (dir / "new.bin").string() + " --board " + board + " -o " +
                        (dir / "update.bin").string() + " " + extra);
    EXPECT_EQ(pack.exit, 0) << pack.output;
    return ui::ReadBinaryFile(dir / "update.bin");
  }

  std::vector<uint8_t> BoardFile(const char *name) { return ui::ReadBinaryFile(fs::path(board) / name); }

  fs::path dir;
  std::string board;
};

TEST_F(FwsimUpdateTest, PackThenUpdateWritesTheBoardAndReportsIt) {
  const std::vector<uint8_t> before = BoardFile("flash.bin");
  ASSERT_EQ(Pack(), SmallImage());  // the tool and the library pack alike

  Result update = Fwsim("update --board " + board + " " + (dir / "update.bin").string() + " --json");

  ASSERT_EQ(update.exit, 0) << update.output;
  for (const char *field :
       {"\"validate\":{\"code\":0,", "\"status_text\":\"Image validation sucessfully completed. \"",
        "\"pending_units\":4560", "\"update\":{\"code\":0,", "\"status_text\":\"BIOS update successfully completed. \"",
        "\"blocks_written\":189", "\"blocks_refused\":0"}) {
    EXPECT_NE(update.output.find(field), std::string::npos) << field << "\n" << update.output;
  }
  const std::vector<uint8_t> after = BoardFile("flash.bin");
  for (const Range &range : kPassRanges) {
    EXPECT_EQ(std::memcmp(after.data() + range.start, NewFlash().data() + range.start, range.length), 0)
        << std::hex << range.start;
  }
  EXPECT_EQ(std::memcmp(after.data() + 0x60000, before.data() + 0x60000, 0x110000), 0);
  EXPECT_EQ(std::memcmp(after.data() + 0xCE0000, before.data() + 0xCE0000, 0x320000), 0);
  const int seconds = BoardFile("cmos.bin").at(0x60);
  EXPECT_GT(seconds, 0);
  EXPECT_NE(update.output.find("\"cmos_flash_seconds\":" + std::to_string(seconds) + ","), std::string::npos);
}

// The bar follows PendingUnits against the total Validate left, redrawn at
// every progress record: the BIOS blocks take it to 3024 of 4560 units done
// away (66 %), and the ME's share comes off before the end record, which
// shows 100 %.
TEST_F(FwsimUpdateTest, ProgressBarFollowsPendingUnitsAndLeavesTheJsonClean) {
  Pack();
  SplitResult run = FwsimSplit("update --board " + board + " " + (dir / "update.bin").string() + " --json --progress",
                               dir / "stderr.txt");
  ASSERT_EQ(run.exit, 0) << run.out << run.err;

  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line of JSON on stdout:\n" << run.out;
  EXPECT_EQ(run.out.front(), '{');
  EXPECT_EQ(run.out.find('%'), std::string::npos);

  EXPECT_NE(run.err.find("validating"), std::string::npos) << run.err;
  std::vector<int> percents;
  const std::regex bar(R"(\] +([0-9]+)%)");
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), bar); it != std::sregex_iterator(); ++it) {
    percents.push_back(std::stoi((*it)[1].str()));
  }
  ASSERT_GE(percents.size(), 3u) << run.err;
  EXPECT_EQ(percents.front(), 0);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.err;
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(percents[percents.size() - 2], 3024 * 100 / 4560) << "the last BIOS block's report";
  EXPECT_NE(run.err.find("finished   [########################################] 100%"), std::string::npos) << run.err;

  SplitResult quiet = FwsimSplit("update --board " + board + " " + (dir / "update.bin").string() + " --no-progress",
                                 dir / "stderr.txt");
  EXPECT_EQ(quiet.exit, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

TEST_F(FwsimUpdateTest, RefusedValidateSkipsUpdateAndExitsWithOne) {
  Result init = Fwsim("board init " + board + " --force --project VX3318QX --key " +
                      boardtest::TestKeyPath("board-key.pem"));
  ASSERT_EQ(init.exit, 0) << init.output;
  Pack();
  const std::vector<uint8_t> before = BoardFile("flash.bin");

  Result update = Fwsim("update --board " + board + " " + (dir / "update.bin").string());

  EXPECT_EQ(update.exit, 1) << update.output;
  EXPECT_NE(update.output.find("0x80000002 UPDATE_ERR_TAG_PROJECT  \"Image integrity check failed.\""),
            std::string::npos)
      << update.output;
  EXPECT_NE(update.output.find("Update:    not called"), std::string::npos) << update.output;
  EXPECT_EQ(BoardFile("flash.bin"), before);
}

struct Malformed {
  const char *name;
  void (*mutate)(std::vector<uint8_t> &image);
  int exit;
  const char *message;
};
void PrintTo(const Malformed &c, std::ostream *os) { *os << c.name; }


void Truncate(std::vector<uint8_t> &image) { image.resize(0xD00000); }
void CutInsideSignedArea(std::vector<uint8_t> &image) { image.resize(0xD10000 - 0x100); }
void TooShortForHeader(std::vector<uint8_t> &image) { image.resize(12); }
void Empty(std::vector<uint8_t> &image) { image.clear(); }
void WrongMagic(std::vector<uint8_t> &image) { std::memcpy(image.data() + 8, "_ZELPFAU", 8); }
void BadCapsuleGuid(std::vector<uint8_t> &image) { image[0xD0F700 + 3] ^= 0xFF; }
void BadCapsuleHeaderSize(std::vector<uint8_t> &image) { image[0xD0F700 + 17] = 0x09; }
void CorruptSignedArea(std::vector<uint8_t> &image) { image[0xCFFF00] ^= 0x01; }
void CorruptBlock(std::vector<uint8_t> &image) { image[0x20 + 5 * (48 + 0x10000 + 524) + 48 + 0x777] ^= 0x80; }
void CorruptSignature(std::vector<uint8_t> &image) { image[0xD0F720 + 40 + 17] ^= 0x01; }
void BlockOverlapsEnd(std::vector<uint8_t> &image) {
  const uint32_t dataSize = 0x00D00000;
  std::memcpy(image.data() + 0x20 + 200 * (48 + 0x10000 + 524) + 32, &dataSize, sizeof dataSize);
}
// A volume header at the ME offset whose length runs past the signed area.
void MeVolumeOverlapsEnd(std::vector<uint8_t> &image) {
  const uint64_t length = 0x20000;
  std::memcpy(image.data() + 0xD00000 + 32, &length, sizeof length);
  std::memcpy(image.data() + 0xD00000 + 40, "_FVH", 4);
}
void FirstBlockPastEnd(std::vector<uint8_t> &image) {
  const uint32_t first = 0xD0FFE0;
  std::memcpy(image.data(), &first, sizeof first);
}

class FwsimMalformedTest : public FwsimUpdateTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(FwsimMalformedTest, IsRefusedWithAClearMessageAndTheFlashUnchanged) {
  std::vector<uint8_t> image = Pack();
  GetParam().mutate(image);
  ui::WriteBinaryFile(dir / "bad.bin", image);
  const std::vector<uint8_t> flash = BoardFile("flash.bin");
  const std::vector<uint8_t> cmos = BoardFile("cmos.bin");

  Result update = Fwsim("update --board " + board + " " + (dir / "bad.bin").string());

  EXPECT_EQ(update.exit, GetParam().exit) << update.output;
  EXPECT_NE(update.output.find(GetParam().message), std::string::npos) << update.output;
  EXPECT_EQ(BoardFile("flash.bin"), flash);
  if (GetParam().exit == 3) {
    EXPECT_EQ(BoardFile("cmos.bin"), cmos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FwsimMalformedTest,
    ::testing::Values(
        Malformed{"Truncated", Truncate, 3, "shorter than the smallest signed area (0xD10000 bytes): truncated"},
        Malformed{"CutInsideSignedArea", CutInsideSignedArea, 3, "shorter than its signed area (0xD10000 bytes): truncated"},
        Malformed{"TooShortForItsHeader", TooShortForHeader, 3, "too short for its 16-byte container header"},
        Malformed{"Empty", Empty, 3, "too short for its 16-byte container header"},
        Malformed{"WrongMagic", WrongMagic, 3, "no \"_ZELPFAT\" magic at offset 8"},
        Malformed{"BadCapsuleGuid", BadCapsuleGuid, 3, "bad capsule header"},
        Malformed{"BadCapsuleHeaderSize", BadCapsuleHeaderSize, 3, "bad capsule header"},
        Malformed{"BlockOverlapsTheEnd", BlockOverlapsEnd, 3, "block 200 at 0xC9BF00 (0xD0023C bytes) overlaps the end of the signed area"},
        Malformed{"FirstBlockPastTheEnd", FirstBlockPastEnd, 3, "overlaps the end of the signed area"},
        Malformed{"MeVolumeOverlapsTheEnd", MeVolumeOverlapsEnd, 3,
                  "the ME firmware volume at 0xD00000 (0x20000 bytes) overlaps the end of the signed area (0xD10000)"},
        Malformed{"CorruptedSignedArea", CorruptSignedArea, 1, "0x80001002 UPDATE_ERR_SECURITY_VERIFY  \"Security verification failed.\""},
        Malformed{"CorruptedBlock", CorruptBlock, 1, "\"Security verification failed.\""},
        Malformed{"CorruptedSignature", CorruptSignature, 1, "\"Security verification failed.\""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FwsimUpdateTest, ImageSignedWithAnotherKeyIsRefusedByTheBoard) {
  Pack("--key " + boardtest::TestKeyPath("other-key.pem"));
  const std::vector<uint8_t> flash = BoardFile("flash.bin");
  Result update = Fwsim("update --board " + board + " " + (dir / "update.bin").string());
  EXPECT_EQ(update.exit, 1);
  EXPECT_NE(update.output.find("signed with another key"), std::string::npos) << update.output;
  EXPECT_EQ(BoardFile("flash.bin"), flash);
}

TEST_F(FwsimUpdateTest, BoardWithFlashOfTheWrongSizeIsRefused) {
  Pack();
  ui::WriteBinaryFile(fs::path(board) / "flash.bin", std::vector<uint8_t>(0x800000, 0xFF));
  Result update = Fwsim("update --board " + board + " " + (dir / "update.bin").string());
  EXPECT_EQ(update.exit, 3);
  EXPECT_NE(update.output.find("flash.bin is 8388608 bytes"), std::string::npos) << update.output;
}

}  // namespace
}  // namespace e2e
