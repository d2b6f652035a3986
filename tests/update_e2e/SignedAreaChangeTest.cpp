// A one-byte change anywhere in the signed area: the SMM side refuses the
// verification, Validate answers 0x80001002 and nothing is written.
#include <cstring>

#include "E2eFixture.h"

namespace e2e {
namespace {

constexpr uint32_t kSize = ui::kSmallSignedArea;
constexpr uint32_t kCapsule = kSize - 0x900;
constexpr uint32_t kBlockSpan = 48 + 0x10000 + 524;

// Positions chosen for what lies there, then spread evenly over the area.
std::vector<uint32_t> Positions() {
  std::vector<uint32_t> positions = {
      0,                                 // FirstBlockOffset
      20,                                // container: signed-area size
      0x20 + 8,                          // block 0 header: flash offset
      0x20 + 28,                         // block 0 header: ControlSize
      0x20 + 32,                         // block 0 header: DataSize
      0x20 + 48 + 0x8000,                // block 0 data
      0x20 + 48 + 0x10000 + 100,         // block 0 trailer signature
      0x20 + 100 * kBlockSpan + 0x4000,  // block 100 data
      0x20 + 206 * kBlockSpan + 28,      // end marker
      0xCFFFFF,                          // padding before the ME area
      0xD00000,                          // ME area
      kCapsule + 20,                     // capsule Flags
      kCapsule + 24,                     // capsule image size
      kCapsule + 0x20 + 4,               // record: algorithm
      kCapsule + 0x20 + 8,               // record: key id
      kCapsule + 0x20 + 40 + 200,        // record: signature
      kCapsule + 0x800,                  // after the capsule header
      kSize - 1,                         // last byte of the signed area
  };
  for (uint32_t i = 1; i <= 12; ++i) positions.push_back(i * (kSize / 13) + i * 37);
  return positions;
}

class SignedAreaChangeTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SignedAreaChangeTest, SecurityVerificationFailsAndTheFlashStaysAsItWas) {
  std::vector<uint8_t> image = SmallImage();
  image[GetParam()] ^= 0x01;
  auto board = MakeBoard();
  const std::vector<uint8_t> before = board->Flash().Contents();

  RunOutcome run = RunUpdate(*board, image);

  EXPECT_EQ(run.validate.code, 0x80001002u) << board->Smm().LastRefusal();
  EXPECT_EQ(run.validate.statusText, "Security verification failed.");
  EXPECT_FALSE(run.update.has_value());
  EXPECT_EQ(board->Smm().Stats().verificationsRejected, 1u);
  EXPECT_EQ(board->Flash().Contents(), before);
}

INSTANTIATE_TEST_SUITE_P(Positions, SignedAreaChangeTest, ::testing::ValuesIn(Positions()), [](const auto &info) {
  char name[16];
  std::snprintf(name, sizeof name, "At%06X", info.param);
  return std::string(name);
});

// The magic and the capsule header's GUID and size decide whether there is a
// signed area at all; a change there fails the secure load before any upload.
class LocatingBytesTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LocatingBytesTest, SecureLoadFailsAndTheFlashStaysAsItWas) {
  // Room for the driver's look at the large header position.
  std::vector<uint8_t> image = SmallImage();
  image.resize(ui::kLargeSignedArea, 0);
  image[GetParam()] ^= 0x01;
  auto board = MakeBoard();
  const std::vector<uint8_t> before = board->Flash().Contents();

  RunOutcome run = RunUpdate(*board, image);

  EXPECT_EQ(run.validate.code, 0x80001001u);
  EXPECT_EQ(run.validate.statusText, "Failed to securely load BIOS.");
  EXPECT_EQ(board->Smm().Stats().chunksTaken, 0u);
  EXPECT_EQ(board->Flash().Contents(), before);
}

INSTANTIATE_TEST_SUITE_P(Positions, LocatingBytesTest,
                         ::testing::Values(8u, 15u, kCapsule, kCapsule + 15, kCapsule + 16, kCapsule + 19));

TEST(SignedAreaKey, ImageSignedWithAnotherKeyIsRefused) {
  std::vector<uint8_t> image = ui::Pack(NewFlash(), OtherKey());
  auto board = MakeBoard();
  const std::vector<uint8_t> before = board->Flash().Contents();
  RunOutcome run = RunUpdate(*board, image);
  EXPECT_EQ(run.validate.code, 0x80001002u);
  EXPECT_NE(board->Smm().LastRefusal().find("another key"), std::string::npos);
  EXPECT_EQ(board->Flash().Contents(), before);
}

}  // namespace
}  // namespace e2e
