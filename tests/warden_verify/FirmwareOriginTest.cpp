// With the verification handler registered, an image the firmware itself
// serves (the platform's firmware LoadFile) runs without being looked at:
// AuditMode is not read, the signature service is not asked and nothing is
// recorded, even for bytes that are no image at all.
#include <algorithm>

#include "VerifyFixture.h"
#include "warden/dispatch/WardenTypes.h"

namespace warden_verify {
namespace {

size_t AuditModeReads(platform::Platform &p) {
  const auto &reads = p.Vars().Reads();
  return static_cast<size_t>(std::count(reads.begin(), reads.end(), std::u16string(u"AuditMode")));
}

TEST_F(VerifyTest, FirmwareImagesRunUncheckedWhileOthersAreVerified) {
  platform::dxe::LoadFileModel::Config firmware;
  firmware.devicePath = test_support::DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid).End();
  ASSERT_EQ(board.AddLoadFile(firmware).Install(), EFI_SUCCESS);
  Load();
  Bytes notAnImage(4096, 0x5A);

  const Bytes disk = path;
  path = firmware.devicePath;
  const size_t readsBefore = AuditModeReads(p);
  EXPECT_EQ(Verify(notAnImage), EFI_SUCCESS);
  EXPECT_EQ(AuditModeReads(p), readsBefore);
  EXPECT_TRUE(service.Operations().empty());
  EXPECT_TRUE(service.HashCalls().empty());
  EXPECT_TRUE(Records().empty());

  // The same bytes from a disk are verified, and refused.
  path = disk;
  EXPECT_EQ(Verify(notAnImage), EFI_ACCESS_DENIED);
  EXPECT_EQ(AuditModeReads(p), readsBefore + 1);
  EXPECT_EQ(Records().size(), 1u);
}

}  // namespace
}  // namespace warden_verify
