// A board directory as fwsim update and pack treat it: the update reads no
// private key and writes nothing under keys/, a board it could not save is
// refused before the platform boots, a save that fails leaves the old board
// whole, an encrypted signing key is opened by pack and never rewritten, and
// image files are read with a bound.
//
// The tests run as root, for whom permission bits do not stop a write; a
// read-only board is therefore made with permission bits, which the tool
// honours for root too (besides access(2), which sees read-only mounts), and
// a failing save with a file-size limit on the tool.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "support/CaseName.h"
#include "support/FwsimRun.h"
#include "update_e2e/E2eFixture.h"
#include "platform/core/Files.h"

namespace fwsimtest {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
namespace ui = platform::updateimage;
using fwtest::FwsimRun;
using fwtest::RunFwsim;
using Args = std::vector<std::string>;

std::string Output(const FwsimRun &run) { return run.out + run.err; }

struct Stamp {
  ino_t inode;
  timespec modified;
  bool operator==(const Stamp &o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};
Stamp StampOf(const fs::path &file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return {info.st_ino, info.st_mtim};
}

class BoardFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boardtest::ScratchDir("fwsim-files");
    fs::remove_all(dir);
    fs::create_directories(dir);
    board = dir / "board";
    e2e::MakeBoard()->Save(board);
    platform::WriteBinaryFile(dir / "update.bin", e2e::SmallImage());
  }
  void TearDown() override {
    std::error_code ignored;
    for (const fs::path &p : {board, board / "keys", board / "flash.bin", board / "cmos.bin"})
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir);
  }

  FwsimRun Update(const std::string &image, const fwtest::FwsimLimits &limits = {}) {
    return RunFwsim({"update", "--board", board.string(), image, "--json"}, limits);
  }
  std::vector<uint8_t> File(const char *name) { return platform::ReadBinaryFile(board / name); }

  fs::path dir, board;
};

TEST_F(BoardFilesTest, UpdateNeitherReadsNorRewritesKeys) {
  // Not a key at all: an update that read it would fail.
  platform::WriteTextFile(board / "keys/signing-key.pem", "not a key; the update must not read it\n");
  const Stamp signing = StampOf(board / "keys/signing-key.pem");
  const Stamp verify = StampOf(board / "keys/verify-key.pem");
  const std::vector<uint8_t> verifyBytes = File("keys/verify-key.pem");

  FwsimRun update = Update((dir / "update.bin").string());

  ASSERT_EQ(update.exitCode, 0) << Output(update);
  EXPECT_EQ(StampOf(board / "keys/signing-key.pem"), signing);
  EXPECT_EQ(StampOf(board / "keys/verify-key.pem"), verify);
  EXPECT_EQ(File("keys/verify-key.pem"), verifyBytes);
}

// Nothing under keys/ is written, so a read-only keys/ is no reason to
// refuse: the update runs and keys/ stays as it was.
TEST_F(BoardFilesTest, ReadOnlyKeysDirectoryIsNoObstacle) {
  fs::permissions(board / "keys", fs::perms::owner_read | fs::perms::owner_exec);
  const Stamp verify = StampOf(board / "keys/verify-key.pem");
  FwsimRun update = Update((dir / "update.bin").string());
  EXPECT_EQ(update.exitCode, 0) << Output(update);
  EXPECT_EQ(StampOf(board / "keys/verify-key.pem"), verify);
}

struct ReadOnly {
  const char *name;
  const char *path;  // under the board; "" for the board directory itself
  fs::perms mode;
};

class ReadOnlyBoardTest : public BoardFilesTest, public ::testing::WithParamInterface<ReadOnly> {};

// Refused before the platform boots: flash and CMOS (whose byte 0x60 any
// booted update run would change) are as they were.
TEST_P(ReadOnlyBoardTest, UpdateIsRefusedBeforeTheBoot) {
  const std::vector<uint8_t> flash = File("flash.bin");
  const std::vector<uint8_t> cmos = File("cmos.bin");
  const fs::path target = board / GetParam().path;
  fs::permissions(target, GetParam().mode);

  FwsimRun update = Update((dir / "update.bin").string());

  EXPECT_EQ(update.exitCode, 3) << Output(update);
  const nlohmann::json refusal = update.Json();
  EXPECT_EQ(refusal.size(), 1u) << refusal;
  const std::string message = refusal["error"]["message"];
  EXPECT_NE(message.find("is read-only"), std::string::npos) << message;
  EXPECT_NE(message.find("nothing was handed to the firmware"), std::string::npos) << message;
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(File("flash.bin"), flash);
  EXPECT_EQ(File("cmos.bin"), cmos);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ReadOnlyBoardTest,
    ::testing::Values(ReadOnly{"BoardDirectory", "", fs::perms::owner_read | fs::perms::owner_exec},
                      ReadOnly{"FlashFile", "flash.bin", fs::perms::owner_read | fs::perms::group_read},
                      ReadOnly{"CmosFile", "cmos.bin", fs::perms::owner_read}),
    fwtest::CaseName());

// The save fails on the 16 MiB flash file (past a 1 MiB file-size limit):
// the update ran, but the board on disk is the old one, whole.
TEST_F(BoardFilesTest, FailedSaveLeavesTheOldBoardWhole) {
  const std::vector<uint8_t> flash = File("flash.bin");
  const std::vector<uint8_t> cmos = File("cmos.bin");

  FwsimRun update = Update((dir / "update.bin").string(), {.fileSizeLimit = 1 << 20, .environment = {}, .input = {}});

  EXPECT_EQ(update.exitCode, 3) << Output(update);
  const std::string message = update.Json()["error"]["message"];
  EXPECT_NE(message.find("the board could not be saved"), std::string::npos) << message;
  EXPECT_NE(message.find("no file was replaced, kept as they were"), std::string::npos) << message;
  EXPECT_NE(message.find("cmos.bin"), std::string::npos) << message;
  EXPECT_EQ(File("flash.bin"), flash);
  EXPECT_EQ(File("cmos.bin"), cmos);
  // No temporary file is left beside the board's own.
  const std::set<std::string> own = {"flash.bin", "cmos.bin", "me.json", "keys"};
  for (const auto &entry : fs::directory_iterator(board))
    EXPECT_TRUE(own.count(entry.path().filename().string())) << entry.path();
}

TEST_F(BoardFilesTest, BoardNamingAFileSaysSo) {
  for (const Args &args : {Args{"update", "--board", (board / "flash.bin").string(), (dir / "update.bin").string()},
                           Args{"board", "show", (board / "flash.bin").string()}}) {
    FwsimRun run = RunFwsim(args);
    EXPECT_EQ(run.exitCode, 3) << Output(run);
    EXPECT_NE(run.err.find("flash.bin: is a file, not a board directory"), std::string::npos) << run.err;
  }
  FwsimRun init = RunFwsim({"board", "init", (board / "flash.bin").string()});
  EXPECT_EQ(init.exitCode, 2) << Output(init);
  EXPECT_NE(init.err.find("is a file, not a board directory"), std::string::npos) << init.err;
}

struct BadImage {
  const char *name;
  const char *path;  // "" for an oversized file made by the test
  const char *message;
};

class BadImageFileTest : public BoardFilesTest, public ::testing::WithParamInterface<BadImage> {};

TEST_P(BadImageFileTest, IsRefusedWithoutReadingItAll) {
  std::string path = GetParam().path;
  if (path.empty()) {
    path = (dir / "long.bin").string();
    std::vector<uint8_t> image = e2e::LargeImage();
    image.push_back(0);  // one byte past the largest image
    platform::WriteBinaryFile(path, image);
  }
  const std::vector<uint8_t> flash = File("flash.bin");
  FwsimRun update = Update(path);
  EXPECT_EQ(update.exitCode, 3) << Output(update);
  EXPECT_NE(update.Json()["error"]["message"].get<std::string>().find(GetParam().message), std::string::npos)
      << update.out;
  EXPECT_EQ(File("flash.bin"), flash);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadImageFileTest,
    ::testing::Values(BadImage{"DevZero", "/dev/zero",
                               "longer than 0x1320000 bytes, the most it may hold (reading stopped there)"},
                      BadImage{"Directory", "/tmp", "/tmp: is a directory, not a file"},
                      BadImage{"OneBytePastTheLargestImage", "",
                               "longer than 0x1320000 bytes, the most it may hold (it is 0x1320001 bytes)"}),
    fwtest::CaseName());

// An encrypted signing key: board init stores it as given, pack opens it
// with the passphrase file, and neither rewrites it.
class EncryptedKeyTest : public BoardFilesTest {
 protected:
  void SetUp() override {
    BoardFilesTest::SetUp();
    key = dir / "encrypted-key.pem";
    const std::string command = "openssl pkey -in " + boardtest::TestKeyPath("board-key.pem") +
                                " -aes256 -passout pass:correct-horse -out " + key.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    platform::WriteTextFile(dir / "pass.txt", "correct-horse\n");
    platform::WriteTextFile(dir / "wrong.txt", "battery-staple\n");
    encrypted = board.string() + "-encrypted";
  }
  fs::path key;
  std::string encrypted;
};

TEST_F(EncryptedKeyTest, BoardInitStoresItAsGivenAndPackUsesIt) {
  const std::vector<uint8_t> keyBytes = platform::ReadBinaryFile(key);
  FwsimRun init =
      RunFwsim({"board", "init", encrypted, "--key", key.string(), "--key-pass-file", (dir / "pass.txt").string()});
  ASSERT_EQ(init.exitCode, 0) << Output(init);
  const fs::path stored = fs::path(encrypted) / "keys/signing-key.pem";
  EXPECT_EQ(platform::ReadBinaryFile(stored), keyBytes) << "stored as given, still encrypted";
  const Stamp stamp = StampOf(stored);

  platform::WriteBinaryFile(dir / "new.bin", e2e::NewFlash());
  const Args pack = {"pack",    "--flash", (dir / "new.bin").string(),   "--board",
                     encrypted, "-o",      (dir / "packed.bin").string()};
  FwsimRun noPassphrase = RunFwsim(pack);  // no terminal under the test runner
  EXPECT_EQ(noPassphrase.exitCode, 3) << Output(noPassphrase);
  EXPECT_NE(noPassphrase.err.find("is encrypted and there is no terminal"), std::string::npos) << noPassphrase.err;

  Args wrong = pack;
  wrong.insert(wrong.end(), {"--key-pass-file", (dir / "wrong.txt").string()});
  FwsimRun wrongPassphrase = RunFwsim(wrong);
  EXPECT_EQ(wrongPassphrase.exitCode, 3) << Output(wrongPassphrase);
  EXPECT_NE(wrongPassphrase.err.find("the passphrase does not open it"), std::string::npos) << wrongPassphrase.err;

  Args right = pack;
  right.insert(right.end(), {"--key-pass-file", (dir / "pass.txt").string(), "--json"});
  FwsimRun packed = RunFwsim(right);
  ASSERT_EQ(packed.exitCode, 0) << Output(packed);
  EXPECT_EQ(packed.Json()["key_id"], ui::HexKeyId(e2e::BoardKey().Id()));
  EXPECT_EQ(platform::ReadBinaryFile(dir / "packed.bin"), e2e::SmallImage());
  EXPECT_EQ(StampOf(stored), stamp);
  EXPECT_EQ(platform::ReadBinaryFile(stored), keyBytes);

  FwsimRun update = RunFwsim({"update", "--board", encrypted, (dir / "packed.bin").string()});
  EXPECT_EQ(update.exitCode, 0) << Output(update);
  EXPECT_EQ(platform::ReadBinaryFile(stored), keyBytes);
}

TEST_F(EncryptedKeyTest, PackWithKeyOptionTakesThePassphraseFileToo) {
  platform::WriteBinaryFile(dir / "new.bin", e2e::NewFlash());
  FwsimRun packed =
      RunFwsim({"pack", "--flash", (dir / "new.bin").string(), "--board", board.string(), "-o",
                (dir / "packed.bin").string(), "--key", key.string(), "--key-pass-file", (dir / "pass.txt").string()});
  ASSERT_EQ(packed.exitCode, 0) << Output(packed);
  EXPECT_EQ(platform::ReadBinaryFile(dir / "packed.bin"), e2e::SmallImage());
}

}  // namespace
}  // namespace fwsimtest
