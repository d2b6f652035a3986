// A board as a directory: what a new board holds, what survives a save and
// a load, and what a load refuses.
#include <sys/stat.h>

#include <fstream>

#include "BoardFixture.h"
#include "platform/core/Files.h"
#include "support/CaseName.h"

namespace boardtest {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;

class BoardDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ScratchDir("board");
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void ExpectLoadFails(const std::string &fragment) {
    try {
      pb::Board::Load(dir);
      ADD_FAILURE() << "load succeeded";
    } catch (const pb::BoardError &e) {
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
  }

  fs::path dir;
};

TEST_F(BoardDirectoryTest, DefaultBoardHoldsTheTagAndNothingElseInTheTagWindow) {
  auto board = MakeBoard();
  const auto &flash = board->Flash().Contents();
  const uint8_t *tag = flash.data() + 0xE60100;
  EXPECT_EQ(std::memcmp(tag, "$BOOTEFI$", 9), 0);
  EXPECT_EQ(tag[11], 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(tag + 14), "VX3318QL");
  EXPECT_STREQ(reinterpret_cast<const char *>(tag + 44), "VX3318QL");
  EXPECT_STREQ(reinterpret_cast<const char *>(tag + 74), "ORVA");
  auto found = pb::FindBiosTag(flash);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->flashOffset, 0xE60100u);
}

TEST_F(BoardDirectoryTest, SettingsMakeOtherTags) {
  pb::BiosTag tag;
  tag.projectName = "OTHER";
  tag.vendorName = "ACME";
  tag.outdatedFlag = 1;
  // The last place the driver still finds it; its fields lie past the window.
  auto found = pb::FindBiosTag(MakeBoard(tag, 0xE60000 + 0x80000 - 9)->Flash().Contents());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->flashOffset, 0xEDFFF7u);
  EXPECT_EQ(found->tag.outdatedFlag, 1);
  EXPECT_EQ(found->tag.projectName, "OTHER");
  EXPECT_EQ(found->tag.vendorName, "ACME");

  EXPECT_FALSE(pb::FindBiosTag(MakeBoard(std::nullopt)->Flash().Contents()).has_value());
}

TEST_F(BoardDirectoryTest, SaveAndLoadKeepFlashCmosAndKeys) {
  auto board = MakeBoard();
  board->Flash().RawContents()[0x123456] = 0x42;
  board->CmosRam().SetByte(0x60, 17);
  board->CmosRam().SetByte(0xFF, 99);
  board->Save(dir);

  auto loaded = pb::Board::Load(dir);
  EXPECT_EQ(loaded->Flash().Contents(), board->Flash().Contents());
  EXPECT_EQ(loaded->CmosRam().Bytes(), board->CmosRam().Bytes());
  EXPECT_EQ(loaded->VerifyKey().Id(), BoardKey().Id());
  EXPECT_TRUE(loaded->HasSigningKey());
  EXPECT_FALSE(loaded->VerifyKey().HasPrivate());
  EXPECT_EQ(ui::RsaKey::Load(dir / pb::Board::kSigningKeyFile).Id(), BoardKey().Id());
}

// The private key is owner-only from the moment it exists, also when it
// replaces a file that was readable by others.
TEST_F(BoardDirectoryTest, SigningKeyIsReadableByItsOwnerOnly) {
  auto board = MakeBoard();
  board->Save(dir);
  const fs::path key = dir / pb::Board::kSigningKeyFile;
  fs::permissions(key, fs::perms::all);
  fs::path leftover = key;
  leftover += ".tmp";
  std::ofstream(leftover) << "stale";
  fs::permissions(leftover, fs::perms::all);
  board->Save(dir);

  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(key).permissions() & others, fs::perms::none);
  EXPECT_NE(fs::status(key).permissions() & fs::perms::owner_read, fs::perms::none);
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(BoardDirectoryTest, BoardWithoutSigningKeyLoads) {
  MakeBoard()->Save(dir);
  fs::remove(dir / pb::Board::kSigningKeyFile);
  auto loaded = pb::Board::Load(dir);
  EXPECT_FALSE(loaded->HasSigningKey());
}

TEST_F(BoardDirectoryTest, FlashOfTheWrongSizeIsRefused) {
  MakeBoard()->Save(dir);
  for (size_t size : {size_t{0}, size_t{0x1000000 - 1}, size_t{0x1000000 + 1}, size_t{0x800000}}) {
    platform::WriteBinaryFile(dir / "flash.bin", std::vector<uint8_t>(size, 0xFF));
    ExpectLoadFails("flash.bin is " + std::to_string(size) + " bytes");
  }
}

TEST_F(BoardDirectoryTest, MissingOrMalformedPartsAreRefusedByName) {
  ExpectLoadFails("no such board directory");
  MakeBoard()->Save(dir);

  fs::remove(dir / "flash.bin");
  ExpectLoadFails("flash.bin");
  MakeBoard()->Save(dir);
  platform::WriteBinaryFile(dir / "cmos.bin", std::vector<uint8_t>(128));
  ExpectLoadFails("cmos.bin is 128 bytes");

  MakeBoard()->Save(dir);
  fs::remove(dir / pb::Board::kVerifyKeyFile);
  ExpectLoadFails("verify-key.pem");
}

TEST_F(BoardDirectoryTest, KeysOfTheWrongKindAreRefused) {
  MakeBoard()->Save(dir);
  for (const char *name : {"rsa2048-key.pem", "p384-key.pem"}) {
    fs::copy_file(TestKeyPath(name), dir / pb::Board::kVerifyKeyFile, fs::copy_options::overwrite_existing);
    ExpectLoadFails("RSA-3072 expected");
  }
  platform::WriteTextFile(dir / pb::Board::kVerifyKeyFile, "not a key\n");
  ExpectLoadFails("not a PEM");
}

ino_t Inode(const fs::path &file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

// A loaded board knows no key text: its save replaces only the state files
// whose contents changed, and never a key.
TEST_F(BoardDirectoryTest, LoadedBoardSavesOnlyChangedStateAndNoKey) {
  MakeBoard()->Save(dir);
  const ino_t flash = Inode(dir / "flash.bin"), cmos = Inode(dir / "cmos.bin");
  const ino_t verify = Inode(dir / pb::Board::kVerifyKeyFile), signing = Inode(dir / pb::Board::kSigningKeyFile);

  auto loaded = pb::Board::Load(dir);
  loaded->CmosRam().SetByte(0x60, 47);
  loaded->Save(dir);

  EXPECT_EQ(Inode(dir / "flash.bin"), flash) << "unchanged, not rewritten";
  EXPECT_NE(Inode(dir / "cmos.bin"), cmos) << "changed, replaced";
  EXPECT_EQ(Inode(dir / pb::Board::kVerifyKeyFile), verify);
  EXPECT_EQ(Inode(dir / pb::Board::kSigningKeyFile), signing);
  EXPECT_EQ(pb::Board::Load(dir)->CmosRam().Byte(0x60), 47);
}

TEST_F(BoardDirectoryTest, NewBoardKeepsTheKeyFileTextAsGiven) {
  pb::BoardSettings settings;
  settings.key = BoardKey();
  settings.keyPem = "# kept verbatim\n" + BoardKey().PrivatePem();
  pb::Board::Create(settings)->Save(dir);
  const std::vector<uint8_t> stored = platform::ReadBinaryFile(dir / pb::Board::kSigningKeyFile);
  EXPECT_EQ(std::string(stored.begin(), stored.end()), *settings.keyPem);
}

TEST_F(BoardDirectoryTest, LoadOfAFileSaysItIsNoDirectory) {
  MakeBoard()->Save(dir);
  try {
    pb::Board::Load(dir / "flash.bin");
    ADD_FAILURE() << "load succeeded";
  } catch (const pb::BoardError &e) {
    EXPECT_NE(std::string(e.what()).find("flash.bin: is a file, not a board directory"), std::string::npos) << e.what();
  }
}

struct NameCase {
  const char *name;
  size_t project, vendor;
  bool ok;
};

class TagNameTest : public ::testing::TestWithParam<NameCase> {};

// The tag's name fields are 30 bytes with their NUL: a longer name would be
// cut, so a board is not made with it.
TEST_P(TagNameTest, NamesLongerThanTheFieldAreRefused) {
  pb::BoardSettings settings;
  settings.key = BoardKey();
  settings.tag->projectName = std::string(GetParam().project, 'P');
  settings.tag->vendorName = std::string(GetParam().vendor, 'V');
  const std::string problem = pb::Board::SettingsProblem(settings);
  EXPECT_EQ(problem.empty(), GetParam().ok) << problem;
  if (GetParam().ok) {
    auto found = pb::FindBiosTag(pb::Board::Create(settings)->Flash().Contents());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->tag.projectName, settings.tag->projectName);
    EXPECT_EQ(found->tag.vendorName, settings.tag->vendorName);
  } else {
    EXPECT_THROW(pb::Board::Create(settings), pb::BoardError);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TagNameTest,
                         ::testing::Values(NameCase{"BothAtTheLimit", 29, 29, true},
                                           NameCase{"ProjectOneOver", 30, 4, false},
                                           NameCase{"VendorOneOver", 8, 30, false}, NameCase{"Empty", 0, 0, true}),
                         fwtest::CaseName());

}  // namespace
}  // namespace boardtest
