// The board's signatures checked against the openssl command-line tool: a
// signed area's record verifies with "openssl dgst -sha384 -verify" over the
// bytes it covers, a signature made by "openssl dgst -sha384 -sign" passes
// the board's check, and the key id is the SHA-256 of the key's DER.
#include <cstdlib>

#include "BoardFixture.h"
#include "platform/core/Files.h"
#include "platform/updateimage/SignedArea.h"

namespace boardtest {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t kSize = ui::kSmallSignedArea;
constexpr uint32_t kRecord = kSize - 0x900 + 0x20;

class SigningPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
    dir = ScratchDir("signing-peer");
    fs::create_directories(dir);
    area.assign(kSize, 0);
    for (size_t i = 0; i < area.size(); i += 4096) area[i] = static_cast<uint8_t>(i >> 12);
  }
  void TearDown() override { fs::remove_all(dir); }

  // What the record covers: the area without the record's 424 bytes.
  std::vector<uint8_t> Covered() const {
    std::vector<uint8_t> covered(area.begin(), area.begin() + kRecord);
    covered.insert(covered.end(), area.begin() + kRecord + sizeof(ui::SignatureRecord), area.end());
    return covered;
  }

  int Run(const std::string &command) {
    return std::system((command + " > " + (dir / "out").string() + " 2>&1").c_str());
  }
  std::string Output() {
    auto bytes = platform::ReadBinaryFile(dir / "out");
    return std::string(bytes.begin(), bytes.end());
  }

  fs::path dir;
  std::vector<uint8_t> area;
};

TEST_F(SigningPeerTest, OpensslVerifiesTheSignedAreaRecord) {
  ui::SignSignedArea(area, BoardKey());
  ui::SignatureRecord record;
  std::memcpy(&record, area.data() + kRecord, sizeof record);
  platform::WriteBinaryFile(dir / "data", Covered());
  platform::WriteBinaryFile(dir / "sig", record.signature, sizeof record.signature);
  platform::WriteTextFile(dir / "pub.pem", BoardKey().PublicPem());

  ASSERT_EQ(Run("openssl dgst -sha384 -verify " + (dir / "pub.pem").string() + " -signature " + (dir / "sig").string() +
                " " + (dir / "data").string()),
            0)
      << Output();
  EXPECT_NE(Output().find("Verified OK"), std::string::npos);
}

TEST_F(SigningPeerTest, BoardAcceptsASignatureMadeByOpenssl) {
  ui::SignSignedArea(area, BoardKey());  // capsule header and record fields
  platform::WriteBinaryFile(dir / "data", Covered());
  ASSERT_EQ(Run("openssl dgst -sha384 -sign " + TestKeyPath("board-key.pem") + " -out " + (dir / "sig").string() + " " +
                (dir / "data").string()),
            0)
      << Output();
  std::vector<uint8_t> signature = platform::ReadBinaryFile(dir / "sig");
  ASSERT_EQ(signature.size(), 384u);
  std::memset(area.data() + kRecord + offsetof(ui::SignatureRecord, signature), 0, 384);
  EXPECT_FALSE(ui::SignedAreaProblem(area, BoardKey()).empty());
  std::memcpy(area.data() + kRecord + offsetof(ui::SignatureRecord, signature), signature.data(), 384);
  EXPECT_EQ(ui::SignedAreaProblem(area, BoardKey()), "");
}

TEST_F(SigningPeerTest, KeyIdIsTheSha256OfThePublicKeyDer) {
  ASSERT_EQ(Run("openssl pkey -in " + TestKeyPath("board-key.pem") + " -pubout -outform DER | openssl dgst -sha256 -r"),
            0);
  EXPECT_EQ(Output().substr(0, 64), ui::HexKeyId(BoardKey().Id()));
}

}  // namespace
}  // namespace boardtest
