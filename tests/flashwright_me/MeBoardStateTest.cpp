// The board's ME as part of the board: attached with every boot, its state
// kept in DIR/me.json with the board's all-or-nothing save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "flashwright_me/MeFixture.h"
#include "platform/core/Files.h"

namespace metest {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::updateimage;

class MeBoardStateTest : public MeTest {
 protected:
  void SetUp() override {
    dir_ = boardtest::ScratchDir("me-board");
    fs::remove_all(dir_);
  }
  void TearDown() override {
    MeTest::TearDown();
    fs::remove_all(dir_);
  }
  std::string MeFileText() const {
    const std::vector<uint8_t> bytes = platform::ReadBinaryFile(dir_ / pb::Board::kMeFile);
    return std::string(bytes.begin(), bytes.end());
  }
  void ExpectLoadFails(const std::string &fragment) {
    try {
      pb::Board::Load(dir_);
      ADD_FAILURE() << "load succeeded";
    } catch (const pb::BoardError &e) {
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
  }
  fs::path dir_;
};

// Tells a replaced file from one left alone: a new file put in the old one's place has another
// inode number, even if the bytes are equal.
ino_t Inode(const fs::path &file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

TEST_F(MeBoardStateTest, NewBoardSavesTheDefaultMe) {
  board_->Save(dir_);
  EXPECT_EQ(pb::MeState::FromJson(MeFileText()), pb::MeState::Default());
  auto loaded = pb::Board::Load(dir_);
  ASSERT_NE(loaded->Me(), nullptr);
  EXPECT_EQ(loaded->Me()->State(), pb::MeState::Default());
}

// The update runs through the board's own ME (no ME attached by hand) and
// the new versions survive a save and a load.
TEST_F(MeBoardStateTest, AnUpdatedMeIsSavedAndLoadedWithItsNewVersions) {
  board_->Save(dir_);
  const ino_t before = Inode(dir_ / pb::Board::kMeFile);
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer))));
  ASSERT_EQ(o.update, UPDATE_OK);
  // Ends the boot before saving. The board outlives the platform, so the versions the update gave
  // its ME are still there to save.
  Shutdown();
  board_->Save(dir_);
  EXPECT_NE(Inode(dir_ / pb::Board::kMeFile), before) << "changed, replaced";

  auto loaded = pb::Board::Load(dir_);
  ASSERT_NE(loaded->Me(), nullptr);
  for (const auto &p : loaded->Me()->State().partitions) {
    EXPECT_EQ(pb::VersionText(p.version), pb::VersionText(kNewer)) << p.name;
  }
  EXPECT_TRUE(loaded->Me()->State().lastUpdateApplied);
  EXPECT_EQ(loaded->Me()->State().lastFinalStatus, 0u);
}

TEST_F(MeBoardStateTest, AnUnchangedMeIsNotRewritten) {
  board_->Save(dir_);
  const ino_t before = Inode(dir_ / pb::Board::kMeFile);
  auto loaded = pb::Board::Load(dir_);
  // Gives the save a change outside the ME, so an unchanged inode shows that me.json is judged by
  // its own state.
  loaded->CmosRam().SetByte(0x60, 9);
  loaded->Save(dir_);
  EXPECT_EQ(Inode(dir_ / pb::Board::kMeFile), before);
}

TEST_F(MeBoardStateTest, ADirectoryWithoutMeJsonIsABoardWithoutAnMe) {
  board_->Save(dir_);
  // A missing file loads as a null ME, unlike a malformed one, which makes the load throw.
  fs::remove(dir_ / pb::Board::kMeFile);
  auto loaded = pb::Board::Load(dir_);
  EXPECT_EQ(loaded->Me(), nullptr);
  loaded->Save(dir_);
  EXPECT_FALSE(fs::exists(dir_ / pb::Board::kMeFile)) << "no ME is made up on save";
}

TEST_F(MeBoardStateTest, AMalformedMeStateIsRefusedByName) {
  board_->Save(dir_);
  platform::WriteTextFile(dir_ / pb::Board::kMeFile,
                          "{\"partitions\": [{\"name\": \"FTPR\", \"version\": \"1.2.3\"}]}\n");
  ExpectLoadFails("me.json: ME partition FTPR has a malformed version");
  platform::WriteTextFile(dir_ / pb::Board::kMeFile, "not json");
  ExpectLoadFails("me.json");
}

TEST_F(MeBoardStateTest, AReadOnlyMeStateStopsTheSave) {
  board_->Save(dir_);
  fs::permissions(dir_ / pb::Board::kMeFile, fs::perms::owner_read);
  const std::string problem = pb::Board::SaveProblem(dir_);
  // Write permission comes back before the expectation, so the file is left writable whatever
  // SaveProblem answered.
  fs::permissions(dir_ / pb::Board::kMeFile, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(problem.find("me.json is read-only"), std::string::npos) << problem;
}

// Each boot attaches the ME before the bridge maps its configuration space:
// status register 1 reads through ECAM as the ME reports it.
TEST_F(MeBoardStateTest, EveryBootMapsTheMesStatusRegisters) {
  for (int boot = 0; boot < 2; ++boot) {
    platform::Platform platform;
    board_->Attach(platform);
    // ECAM gives each device eight functions of 4 KiB, hence the shift by 15: device n starts n *
    // 0x8000 above the base. Bus and function are 0 here, and 0x40 is the register's offset in
    // configuration space.
    const uint64_t fwsts1 = pb::kPciExpressBase + (uint64_t{HECI_PCI_DEVICE} << 15) + 0x40;
    EXPECT_EQ(platform.Phys().Read32(fwsts1), pb::ManagementEngine::kNormalFwSts1) << "boot " << boot;
  }
}

TEST_F(MeBoardStateTest, ABoardWithoutAnMeLeavesItsFunctionAllOnes) {
  board_->SetMe(std::nullopt);
  platform::Platform platform;
  board_->Attach(platform);
  const uint64_t fwsts1 = pb::kPciExpressBase + (uint64_t{HECI_PCI_DEVICE} << 15) + 0x40;
  // All ones is what a PCI configuration read returns when no function answers.
  EXPECT_EQ(platform.Phys().Read32(fwsts1), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace metest
