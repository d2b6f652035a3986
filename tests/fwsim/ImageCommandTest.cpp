// fwsim image and the production-key flows as a person runs them: an image
// inspected without a board, what it would change on one, and images signed
// where the private key is (a command, or openssl one signature at a time),
// for a board that holds only the public key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/FwsimRun.h"
#include "update_e2e/E2eFixture.h"
#include "platform/core/Files.h"
#include "support/CaseName.h"

namespace fwsimtest {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
namespace ui = platform::updateimage;
using fwtest::FwsimRun;
using fwtest::RunFwsim;

// Runs pack, update and the image subcommands show, diff, to-sign and sign against a throwaway
// board, then reads back what they print and write. The fixture makes a board that holds the
// private key, exports the public half with openssl and writes a new flash image; a test packs
// update.bin and inspects, damages, signs or flashes it. Commands hand results to one another
// through files in the scratch directory. Pack has one output name, update.bin, so a later pack
// replaces an earlier image. Exit 1 stands for signatures that do not hold, exit 3 for an input
// that cannot be used.
std::string Output(const FwsimRun &run) { return run.out + run.err; }

class ImageCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boardtest::ScratchDir("fwsim-image");
    fs::remove_all(dir);
    fs::create_directories(dir);
    board = (dir / "board").string();
    ASSERT_EQ(RunFwsim({"board", "init", board, "--key", Key()}).exitCode, 0);
    pub = (dir / "pub.pem").string();
    ASSERT_EQ(std::system(("openssl pkey -in '" + Key() + "' -pubout -out '" + pub + "'").c_str()), 0);
    platform::WriteBinaryFile(dir / "new.bin", e2e::NewFlash());
  }
  void TearDown() override { fs::remove_all(dir); }

  // An ME image from fwsim me build, packed into a large image.
  void PackMeImage(const std::vector<std::string> &packOptions) {
    platform::WriteTextFile(dir / "me.json",
                            R"({"partitions":[{"name":"FTPR","version":"16.1.25.1932","variant_key":0},)"
                            R"({"name":"LOCL","version":"16.0.7.65535","variant_key":17},)"
                            R"({"name":"WCOD","version":"1.2.3.4","variant_key":4294967295}]})");
    ASSERT_EQ(RunFwsim({"me", "build", Path("me.json"), "-o", Path("me.bin")}).exitCode, 0);
    std::vector<std::string> args = {"--large", "--me", Path("me.bin")};
    args.insert(args.end(), packOptions.begin(), packOptions.end());
    FwsimRun pack = Pack(board, args);
    ASSERT_EQ(pack.exitCode, 0) << Output(pack);
  }
  static std::string Key() { return boardtest::TestKeyPath("board-key.pem"); }
  std::string Path(const char *name) const { return (dir / name).string(); }
  FwsimRun Pack(const std::string &onBoard, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"pack", "--flash", Path("new.bin"), "--board", onBoard, "-o", Path("update.bin")};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunFwsim(args);
  }

  fs::path dir;
  std::string board, pub;
};

TEST_F(ImageCommandTest, ShowListsTheLayoutBlocksAndSignatures) {
  ASSERT_EQ(Pack(board).exitCode, 0);
  FwsimRun run = RunFwsim({"image", "show", Path("update.bin"), "--key", pub, "--json"});
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json v = run.Json();
  EXPECT_EQ(v["layout"], "small");
  EXPECT_EQ(v["signed_area"], 0xD10000);
  EXPECT_EQ(v["trailing_bytes"], 0);
  EXPECT_EQ(v["container"]["first_block_offset"], 0x20);
  EXPECT_EQ(v["capsule"]["offset"], 0xD0F700);
  EXPECT_EQ(v["capsule"]["header_size"], 0x800);
  ASSERT_EQ(v["blocks"].size(), 206u);
  EXPECT_EQ(v["blocks"][5]["flash_offset"], 0x50000);
  EXPECT_EQ(v["blocks"][5]["image_offset"], 0x20 + 5 * (48 + 0x10000 + 524));
  for (const auto &b : v["blocks"]) EXPECT_EQ(b["signature"], "valid") << b;
  EXPECT_EQ(v["signature"]["status"], "valid");
  FwsimRun board_id = RunFwsim({"board", "show", board, "--json"});
  EXPECT_EQ(v["signature"]["key_id"], board_id.Json()["key_id"]);
  EXPECT_EQ(v["me_volume"], nullptr) << "a small image has none";
  EXPECT_EQ(fwtest::NumbersAsStrings(v), std::vector<std::string>{});

  // Without a key nothing is checked; with another key nothing verifies.
  FwsimRun unchecked = RunFwsim({"image", "show", Path("update.bin")});
  ASSERT_EQ(unchecked.exitCode, 0) << Output(unchecked);
  EXPECT_NE(unchecked.out.find("small update image, signed area 0xD10000"), std::string::npos) << unchecked.out;
  EXPECT_NE(unchecked.out.find("not checked"), std::string::npos);
  const std::string other = Path("other.pem");
  ASSERT_EQ(
      std::system(
          ("openssl pkey -in '" + boardtest::TestKeyPath("other-key.pem") + "' -pubout -out '" + other + "'").c_str()),
      0);
  FwsimRun wrong = RunFwsim({"image", "show", Path("update.bin"), "--key", other, "--json"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(wrong.Json()["signature"]["status"], "invalid");
  EXPECT_EQ(wrong.Json()["error"]["exit_code"], 1);
}

// A board that trusts another key: the refusal names the key that signed
// and the key the board trusts, so the two can be told apart.
TEST_F(ImageCommandTest, ShowAgainstAnotherBoardNamesBothKeys) {
  ASSERT_EQ(Pack(board).exitCode, 0);
  const std::string other = Path("other-board");
  ASSERT_EQ(RunFwsim({"board", "init", other, "--key", boardtest::TestKeyPath("other-key.pem")}).exitCode, 0);
  const std::string signedWith = RunFwsim({"board", "show", board, "--json"}).Json()["key_id"];
  const std::string trusted = RunFwsim({"board", "show", other, "--json"}).Json()["key_id"];
  ASSERT_NE(signedWith, trusted);
  const std::string expected =
      "207 of 207 signatures do not verify: signed with " + signedWith + "; the board trusts " + trusted;

  FwsimRun text = RunFwsim({"image", "show", Path("update.bin"), "--board", other});
  EXPECT_EQ(text.exitCode, 1) << Output(text);
  EXPECT_NE(text.out.find("result: " + expected + "\n"), std::string::npos) << text.out;
  FwsimRun json = RunFwsim({"image", "show", Path("update.bin"), "--board", other, "--json"});
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_EQ(json.Json()["error"]["message"], expected);

  // The key given by file is named by its path.
  const std::string otherPub = Path("other-pub.pem");
  ASSERT_EQ(
      std::system(("openssl pkey -in '" + boardtest::TestKeyPath("other-key.pem") + "' -pubout -out '" + otherPub + "'")
                      .c_str()),
      0);
  FwsimRun byKey = RunFwsim({"image", "show", Path("update.bin"), "--key", otherPub, "--json"});
  EXPECT_EQ(byKey.Json()["error"]["message"],
            "207 of 207 signatures do not verify: signed with " + signedWith + "; " + otherPub + " is " + trusted);

  // A signature of the board's own key that no longer matches names the key once.
  std::vector<uint8_t> image = platform::ReadBinaryFile(Path("update.bin"));
  image[0x20 + 48 + 5] ^= 1;  // the data of block 0
  platform::WriteBinaryFile(dir / "changed.bin", image);
  FwsimRun changed = RunFwsim({"image", "show", Path("changed.bin"), "--board", board, "--json"});
  EXPECT_EQ(changed.exitCode, 1);
  EXPECT_EQ(changed.Json()["error"]["message"],
            "2 of 207 signatures do not verify: 2 made with the board's key " + signedWith + " do not match the image");
}

TEST_F(ImageCommandTest, ShowReadsTheMeVolumeOfALargeImage) {
  platform::WriteBinaryFile(dir / "me.bin", std::vector<uint8_t>(1000, 0x5A));
  ASSERT_EQ(Pack(board, {"--large", "--me", Path("me.bin")}).exitCode, 0);
  FwsimRun run = RunFwsim({"image", "show", Path("update.bin"), "--board", board, "--json"});
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json v = run.Json();
  EXPECT_EQ(v["layout"], "large");
  const nlohmann::json &me = v["me_volume"];
  EXPECT_EQ(me["offset"], 0xD00000);
  EXPECT_EQ(me["present"], true);
  EXPECT_EQ(me["checksum_ok"], true);
  EXPECT_EQ(me["file_system"], "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  EXPECT_EQ(me["file"]["size"], 1000 + 24);
  EXPECT_EQ(me["file"]["state"], 0xF8);
  EXPECT_EQ(me["file"]["type"], 1);
  EXPECT_EQ(me["file"]["header_checksum_ok"], true);
  EXPECT_EQ(me["file"]["section"], "none");
  EXPECT_EQ(me["file"]["partitions"], nlohmann::json::array());
  EXPECT_EQ(me["file"]["me_error"], "no $FPT table or $CPD directory") << "the payload is no ME image";
}

// A large image carrying an ME image from fwsim me build, in each form the
// packer writes.
struct MeFormCase {
  std::string name;
  std::vector<std::string> packOptions;
  std::string section;
};

class ImageShowMeTest : public ImageCommandTest, public ::testing::WithParamInterface<MeFormCase> {};

TEST_P(ImageShowMeTest, ListsThePartitionsAndVersions) {
  PackMeImage(GetParam().packOptions);
  FwsimRun run = RunFwsim({"image", "show", Path("update.bin"), "--board", board, "--json"});
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json file = run.Json()["me_volume"]["file"];
  EXPECT_EQ(file["section"], GetParam().section);
  EXPECT_FALSE(file.contains("me_error")) << file;
  const nlohmann::json expected =
      nlohmann::json::parse(R"([{"name":"FTPR","version":"16.1.25.1932","variant_key":0},)"
                            R"({"name":"LOCL","version":"16.0.7.65535","variant_key":17},)"
                            R"({"name":"WCOD","version":"1.2.3.4","variant_key":4294967295}])");
  EXPECT_EQ(file["partitions"], expected);

  FwsimRun text = RunFwsim({"image", "show", Path("update.bin")});
  ASSERT_EQ(text.exitCode, 0) << Output(text);
  EXPECT_NE(text.out.find("\n    FTPR 16.1.25.1932 (variant key 0)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n    LOCL 16.0.7.65535 (variant key 17)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("section " + GetParam().section), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ImageShowMeTest,
    ::testing::Values(MeFormCase{"RawFile", {}, "none"},
                      MeFormCase{"RawSection", {"--me-file-type", "freeform"}, "raw"},
                      MeFormCase{"Compressed", {"--me-section", "compressed"}, "compressed"},
                      MeFormCase{"Guided", {"--me-file-type", "freeform", "--me-section", "guided"}, "guided"}),
    fwtest::CaseName());

// High-entropy firmware would grow when compressed: pack lays the raw
// section instead, and says so.
TEST_F(ImageCommandTest, PackSaysWhenItKeptTheMeFirmwareUncompressed) {
  std::vector<uint8_t> random(4096);
  uint32_t x = 1;
  for (auto &b : random) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  platform::WriteBinaryFile(dir / "me.bin", random);
  FwsimRun pack = Pack(board, {"--large", "--me", Path("me.bin"), "--me-section", "compressed", "--json"});
  ASSERT_EQ(pack.exitCode, 0) << Output(pack);
  EXPECT_EQ(pack.Json()["me_file"], "freeform file, raw section");
  FwsimRun show = RunFwsim({"image", "show", Path("update.bin"), "--json"});
  ASSERT_EQ(show.exitCode, 0) << Output(show);
  EXPECT_EQ(show.Json()["me_volume"]["file"]["section"], "raw");
}

// A damaged ME payload is reported, not refused: the image is still shown
// (exit 0) with me_error saying what could not be read.
struct DamageCase {
  std::string name;
  std::vector<std::string> packOptions;
  uint64_t offset;  // in the update image
  std::vector<uint8_t> bytes;
  std::string error;  // a part of me_error
};

class ImageShowDamagedMeTest : public ImageCommandTest, public ::testing::WithParamInterface<DamageCase> {};

// The ME file's header is at 0xD00048, its first section at 0xD00060; a
// compression section's stream begins 9 bytes into it.
constexpr uint64_t kSection = 0xD00060;

std::vector<DamageCase> DamageCases() {
  return {
      {"SectionPastTheFile", {"--me-section", "compressed"}, kSection, {0xFE, 0xFF, 0x7F}, "runs past its file"},
      {"HugeUncompressedLength", {"--me-section", "compressed"}, kSection + 4, {0xF0, 0xFF, 0xFF, 0xFF}, "claims"},
      {"CompressedSizeOfTheStream", {"--me-section", "compressed"}, kSection + 9, {0xFF, 0xFF, 0xFF, 0x00}, "header"},
      {"CrcMismatch",
       {"--me-file-type", "freeform", "--me-section", "guided"},
       kSection + 28 + 4 + 100,
       {0x00, 0x11},
       "CRC does not match"},
      {"NoFptSignature", {"--me-file-type", "freeform"}, kSection + 4 + 16, {'$', 'X', 'P', 'T'}, "no $FPT"},
      {"PartitionPastTheImage", {}, 0xD00060 + 16 + 32 + 8, {0x00, 0x00, 0x00, 0x10}, "runs past the image"},
  };
}

TEST_P(ImageShowDamagedMeTest, GivesMeErrorAndExitZero) {
  const DamageCase &c = GetParam();
  PackMeImage(c.packOptions);
  std::vector<uint8_t> image = platform::ReadBinaryFile(Path("update.bin"));
  std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + c.offset);
  platform::WriteBinaryFile(dir / "update.bin", image);
  FwsimRun run = RunFwsim({"image", "show", Path("update.bin"), "--json"});
  ASSERT_EQ(run.exitCode, 0) << Output(run);
  const nlohmann::json file = run.Json()["me_volume"]["file"];
  ASSERT_TRUE(file.contains("me_error")) << file;
  EXPECT_NE(file["me_error"].get<std::string>().find(c.error), std::string::npos) << file["me_error"];
  FwsimRun text = RunFwsim({"image", "show", Path("update.bin")});
  ASSERT_EQ(text.exitCode, 0) << Output(text);
  EXPECT_NE(text.out.find("ME image unreadable: "), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Damage, ImageShowDamagedMeTest, ::testing::ValuesIn(DamageCases()), fwtest::CaseName());

// Bytes after the signed area are accepted up to the largest image size:
// the firmware reads nothing past the signed area. One byte more is refused
// before the firmware sees the file.
TEST_F(ImageCommandTest, TrailingBytesAreAcceptedUpToTheLargestImage) {
  ASSERT_EQ(Pack(board).exitCode, 0);
  std::vector<uint8_t> image = platform::ReadBinaryFile(Path("update.bin"));
  ASSERT_EQ(image.size(), 0xD10000u);
  image.resize(image.size() + 0x1234, 0xA5);
  platform::WriteBinaryFile(dir / "trailing.bin", image);

  FwsimRun shown = RunFwsim({"image", "show", Path("trailing.bin"), "--key", pub, "--json"});
  ASSERT_EQ(shown.exitCode, 0) << Output(shown);
  EXPECT_EQ(shown.Json()["trailing_bytes"], 0x1234);
  FwsimRun updated = RunFwsim({"update", "--board", board, Path("trailing.bin"), "--json"});
  EXPECT_EQ(updated.exitCode, 0) << Output(updated);

  image.resize(0x1320000 + 1, 0xA5);
  platform::WriteBinaryFile(dir / "too-long.bin", image);
  const std::vector<uint8_t> flashBefore = platform::ReadBinaryFile(fs::path(board) / "flash.bin");
  FwsimRun refused = RunFwsim({"update", "--board", board, Path("too-long.bin"), "--json"});
  EXPECT_EQ(refused.exitCode, 3) << Output(refused);
  EXPECT_EQ(refused.Json()["error"]["exit_code"], 3);
  EXPECT_EQ(platform::ReadBinaryFile(fs::path(board) / "flash.bin"), flashBefore);
}

// A change in a pass range reaches the flash; one between the ranges does
// not, and pack says so before anyone flashes.
TEST_F(ImageCommandTest, DiffAndPackTellWhatNeverReachesTheFlash) {
  std::vector<uint8_t> flash = platform::ReadBinaryFile(fs::path(board) / "flash.bin");
  flash[0x1000] ^= 0x01;
  flash[0x1001] ^= 0x01;
  flash[0x100000] ^= 0x01;  // between 0x60000 and 0x170000
  platform::WriteBinaryFile(dir / "new.bin", flash);
  FwsimRun pack = Pack(board, {"--json"});
  ASSERT_EQ(pack.exitCode, 0) << Output(pack);
  EXPECT_NE(pack.err.find("warning: 1 bytes of the new flash differ"), std::string::npos) << pack.err;
  EXPECT_NE(pack.err.find("0x100000-0x100001"), std::string::npos) << pack.err;
  EXPECT_EQ(pack.Json()["never_written_bytes"], 1);

  FwsimRun diff = RunFwsim({"image", "diff", Path("update.bin"), "--board", board, "--json"});
  ASSERT_EQ(diff.exitCode, 0) << Output(diff);
  const nlohmann::json d = diff.Json();
  EXPECT_EQ(d["changes"], nlohmann::json::parse(R"([{"start":4096,"end":4098,"size":2}])"));
  EXPECT_EQ(d["never_written"], nlohmann::json::parse(R"([{"start":1048576,"end":1048577,"size":1}])"));

  FwsimRun quiet =
      RunFwsim({"pack", "--flash", (fs::path(board) / "flash.bin").string(), "--board", board, "-o", Path("same.bin")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
}

// A board that trusts only a public key: its images are signed by a
// command that holds the key, and the update is done.
TEST_F(ImageCommandTest, SignWithCommandForABoardWithThePublicKeyOnly) {
  const std::string hsm = Path("hsm-board");
  FwsimRun init = RunFwsim({"board", "init", hsm, "--key", pub, "--json"});
  ASSERT_EQ(init.exitCode, 0) << Output(init);
  EXPECT_EQ(init.Json()["signing_key"], false);
  EXPECT_FALSE(fs::exists(fs::path(hsm) / "keys/signing-key.pem"));
  FwsimRun cannot = Pack(hsm);
  EXPECT_EQ(cannot.exitCode, 3);
  EXPECT_NE(cannot.err.find("has no signing key"), std::string::npos) << cannot.err;

  // openssl dgst without a file argument reads standard input and writes the signature to standard
  // output, so this is how the tool and the command must talk.
  FwsimRun signedPack = Pack(hsm, {"--sign-with-command", "openssl dgst -sha384 -sign '" + Key() + "'"});
  ASSERT_EQ(signedPack.exitCode, 0) << Output(signedPack);
  FwsimRun update = RunFwsim({"update", "--board", hsm, Path("update.bin"), "--json"});
  EXPECT_EQ(update.exitCode, 0) << Output(update);
  EXPECT_EQ(update.Json()["done"], true);

  // A failing command and a command with the wrong key write nothing.
  fs::remove(dir / "update.bin");
  // update.bin is removed first; otherwise the image from the good pack would still be there and
  // the final check could not tell that nothing was written.
  FwsimRun failing = Pack(hsm, {"--sign-with-command", "false"});
  EXPECT_EQ(failing.exitCode, 3) << Output(failing);
  EXPECT_NE(failing.err.find("the signing command false failed"), std::string::npos) << failing.err;
  // This command succeeds but signs with a key the board does not trust. It takes a check of the
  // signature to notice, hence exit 1 and not 3.
  FwsimRun wrong =
      Pack(hsm, {"--sign-with-command", "openssl dgst -sha384 -sign " + boardtest::TestKeyPath("other-key.pem")});
  EXPECT_EQ(wrong.exitCode, 1) << Output(wrong);
  EXPECT_FALSE(fs::exists(dir / "update.bin"));
}

// Detached: pack unsigned, then one signature at a time made by openssl
// from the data to-sign wrote, until nothing is left; the board takes it.
TEST_F(ImageCommandTest, DetachedSignaturesFromOpenssl) {
  const std::string hsm = Path("hsm-board");
  ASSERT_EQ(RunFwsim({"board", "init", hsm, "--key", pub}).exitCode, 0);
  ASSERT_EQ(Pack(hsm, {"--unsigned"}).exitCode, 0);
  FwsimRun show = RunFwsim({"image", "show", Path("update.bin"), "--json"});
  EXPECT_EQ(show.Json()["signature"]["status"], "unsigned");
  FwsimRun refused = RunFwsim({"update", "--board", hsm, Path("update.bin")});
  EXPECT_EQ(refused.exitCode, 1) << "an unsigned image is refused";

  // A wrong-size signature is refused, and the image is left as it was.
  platform::WriteBinaryFile(dir / "short.sig", std::vector<uint8_t>(100, 1));
  FwsimRun bad = RunFwsim({"image", "sign", Path("update.bin"), "--signature", Path("short.sig"), "--public-key", pub});
  EXPECT_EQ(bad.exitCode, 3) << Output(bad);
  EXPECT_NE(bad.err.find("384"), std::string::npos) << bad.err;

  int made = 0;
  for (;; ++made) {
    ASSERT_LT(made, 300);
    FwsimRun next = RunFwsim({"image", "to-sign", Path("update.bin"), "--board", hsm, "-o", Path("data.bin")});
    if (next.exitCode == 1) break;
    ASSERT_EQ(next.exitCode, 0) << Output(next);
    ASSERT_EQ(std::system(("openssl dgst -sha384 -sign '" + Key() + "' -out '" + Path("data.sig") + "' '" +
                           Path("data.bin") + "'")
                              .c_str()),
              0);
    FwsimRun put = RunFwsim({"image", "sign", Path("update.bin"), "--signature", Path("data.sig"), "--board", hsm});
    ASSERT_EQ(put.exitCode, 0) << Output(put);
  }
  EXPECT_EQ(made, 207) << "206 blocks and the signed area";
  FwsimRun update = RunFwsim({"update", "--board", hsm, Path("update.bin"), "--json"});
  EXPECT_EQ(update.exitCode, 0) << Output(update);
  // The same bytes as the tool packs with the private key itself.
  const std::vector<uint8_t> detached = platform::ReadBinaryFile(dir / "update.bin");
  ASSERT_EQ(Pack(board).exitCode, 0);
  EXPECT_EQ(platform::ReadBinaryFile(dir / "update.bin"), detached);
}

}  // namespace
}  // namespace fwsimtest
