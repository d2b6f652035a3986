// The BIOS tag of the running firmware, found in the flash part's tag window
// (flash offset 0xE60000, 0x80000 bytes) and checked in the validation pass.
#include <optional>
#include <ostream>

#include "FlashFixture.h"
#include "support/CaseName.h"
#include "platform/board/BiosTag.h"

namespace flashtest {
namespace {

using fwtest::PrintTo;

constexpr uint32_t kWindow = pb::kTagWindowOffset;
constexpr uint32_t kWindowEnd = pb::kTagWindowOffset + pb::kTagWindowSize;
constexpr const char *kIntegrity = "Image integrity check failed.";
constexpr const char *kOutdated = "Image outdated. ";
constexpr const char *kValidated = "Image validation sucessfully completed. ";

struct Placed {
  uint32_t flashOffset;
  pb::BiosTag tag;
};

struct TagCase {
  const char *name;
  std::vector<Placed> tags;
  uint32_t expected;
  const char *statusText;
};

pb::BiosTag Tag(std::string project = "VX3318QL", std::string project2 = "VX3318QL", std::string vendor = "ORVA",
                uint8_t outdated = 0) {
  return pb::BiosTag{std::move(project), std::move(project2), std::move(vendor), outdated};
}

class BiosTagTest : public FlashTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(BiosTagTest, ValidationPassChecksTheRunningFirmwaresTag) {
  const TagCase &c = GetParam();
  pb::BoardSettings settings;
  settings.tag = std::nullopt;
  Boot(settings);
  for (const Placed &p : c.tags) pb::WriteBiosTag(board_->Flash().RawContents(), p.flashOffset, p.tag);

  EXPECT_EQ(Validate(EmptyPackageImage()), c.expected);
  EXPECT_EQ(StatusText(), c.statusText);
  // The check comes before any counting.
  EXPECT_EQ(PendingUnits(), c.expected == UPDATE_OK ? int32_t(kRegionUnits + kMeUnits) : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BiosTagTest,
    ::testing::Values(
        TagCase{"AtWindowStart", {{kWindow, Tag()}}, UPDATE_OK, kValidated},
        // The signature is the last 9 bytes of the window; the fields lie
        // past it in the BIOS region and are still read.
        TagCase{"SignatureEndsAtWindowEnd", {{kWindowEnd - 9, Tag()}}, UPDATE_OK, kValidated},
        TagCase{"SignatureStraddlesWindowEnd", {{kWindowEnd - 8, Tag()}}, UPDATE_ERR_TAG_MISSING, kIntegrity},
        TagCase{"SignatureStartsBeforeWindow", {{kWindow - 1, Tag()}}, UPDATE_ERR_TAG_MISSING, kIntegrity},
        TagCase{"NoTag", {}, UPDATE_ERR_TAG_MISSING, kIntegrity},
        TagCase{"LowerOfTwoWinsWhenBad",
                {{kWindow + 0x200, Tag()}, {kWindow + 0x100, Tag("OTHER")}},
                UPDATE_ERR_TAG_PROJECT,
                kIntegrity},
        TagCase{"LowerOfTwoWinsWhenGood",
                {{kWindow + 0x100, Tag()}, {kWindow + 0x200, Tag("OTHER")}},
                UPDATE_OK,
                kValidated},
        TagCase{"ProjectLonger", {{kWindow + 0x40, Tag("VX3318QLX")}}, UPDATE_ERR_TAG_PROJECT, kIntegrity},
        TagCase{"ProjectPrefix", {{kWindow + 0x40, Tag("VX3318Q")}}, UPDATE_ERR_TAG_PROJECT, kIntegrity},
        TagCase{"ProjectCase", {{kWindow + 0x40, Tag("vx3318ql")}}, UPDATE_ERR_TAG_PROJECT, kIntegrity},
        TagCase{"SecondProjectDiffers",
                {{kWindow + 0x40, Tag("VX3318QL", "VX3318QM")}},
                UPDATE_ERR_TAG_PROJECT2,
                kIntegrity},
        TagCase{"SecondProjectEmpty", {{kWindow + 0x40, Tag("VX3318QL", "")}}, UPDATE_ERR_TAG_PROJECT2, kIntegrity},
        TagCase{"VendorLonger",
                {{kWindow + 0x40, Tag("VX3318QL", "VX3318QL", "ORVAX")}},
                UPDATE_ERR_TAG_VENDOR,
                kIntegrity},
        TagCase{"VendorDiffers",
                {{kWindow + 0x40, Tag("VX3318QL", "VX3318QL", "ORVB")}},
                UPDATE_ERR_TAG_VENDOR,
                kIntegrity},
        // Names are checked before the flag: a wrong vendor wins over it.
        TagCase{"VendorBeforeFlag",
                {{kWindow + 0x40, Tag("VX3318QL", "VX3318QL", "X", 1)}},
                UPDATE_ERR_TAG_VENDOR,
                kIntegrity},
        TagCase{"OutdatedOne",
                {{kWindow + 0x40, Tag("VX3318QL", "VX3318QL", "ORVA", 1)}},
                UPDATE_ERR_IMAGE_OUTDATED,
                kOutdated},
        TagCase{"OutdatedFF",
                {{kWindow + 0x40, Tag("VX3318QL", "VX3318QL", "ORVA", 0xFF)}},
                UPDATE_ERR_IMAGE_OUTDATED,
                kOutdated},
        // The flag is the whole byte, not its low bit.
        TagCase{"OutdatedHighBitOnly",
                {{kWindow + 0x40, Tag("VX3318QL", "VX3318QL", "ORVA", 0x80)}},
                UPDATE_ERR_IMAGE_OUTDATED,
                kOutdated}),
    fwtest::CaseName());

// A board whose flash part is not decoded below 4 GiB: the window cannot be
// mapped, which counts as a missing tag.
TEST(BiosTagWindow, UnmappedWindowIsAMissingTag) {
  platform::Platform platform;
  pb::SmmFlashServices smm(boardtest::BoardKey().PublicOnly());
  smm.Connect(&platform.Phys(), &platform.Time());
  platform.Io().Claim(pb::SmmFlashServices::kPort, 1, &smm);
  platform::LoadedDriver driver = platform.LoadDriver(platform::Platform::DriverPath("Flashwright"));
  ASSERT_TRUE(driver.started);
  platform::UpdateApplication app(platform);
  ASSERT_TRUE(app.Locate());
  app.SetCallerRevision(kRevisionCurrent);

  const std::vector<uint8_t> &image = EmptyPackageImage();
  EXPECT_EQ(app.Validate(image.data(), nullptr, 0), std::optional<uint32_t>(UPDATE_ERR_TAG_MISSING));
  EXPECT_EQ(app.StatusText(), kIntegrity);
  EXPECT_EQ(smm.Stats().verificationsPassed, 1u) << "the run got past secure load";
  bool askedForWindow = false;
  for (const auto &access : platform.Phys().Unclaimed()) {
    // The host build asks for the whole window; a .efi image reads it and the
    // model asks for the part it touched.
    if (access.kind == platform::UnclaimedAccess::Kind::Window && access.address == 0xFFE60000 &&
        access.width <= pb::kTagWindowSize) {
      askedForWindow = true;
    }
  }
  EXPECT_TRUE(askedForWindow);
}

}  // namespace
}  // namespace flashtest
