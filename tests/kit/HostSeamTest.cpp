// The host backend of the hardware seam and the constructor that finds the
// platform's accessors for each boot.
#include <gtest/gtest.h>

#include "KitPlatformFixture.h"
#include "kit/Hw.h"
#include "kit/host/HostHwProtocol.h"

namespace {

class HostSeam : public KitOverPlatform {
 protected:
  // Takes the accessors away, as a boot without them would be.
  void RemoveAccessors() {
    void *hw = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(p.PlatformHandle(), &gHostHwProtocolGuid, &hw), EFI_SUCCESS);
    ASSERT_EQ(gBS->UninstallProtocolInterface(p.PlatformHandle(), &gHostHwProtocolGuid, hw), EFI_SUCCESS);
  }
};

TEST_F(HostSeam, AccessesReachThePlatformFoundByTheConstructor) {
  EXPECT_EQ(IoRead8(0x80), 0xFF);
  IoWrite16(0x84, 0x1234);
  ASSERT_EQ(p.Io().Log().size(), 2u);
  EXPECT_EQ(p.Io().Log()[1].width, 2u);
  EXPECT_EQ(p.Io().Log()[1].value, 0x1234u);
  EXPECT_EQ(TscFrequency(), p.Time().TscHz());
}

// A constructor that finds no accessors must not keep the ones an earlier
// run found: those belong to a boot that is over.
TEST_F(HostSeam, ConstructorWithoutAccessorsForgetsEarlierOnes) {
  RemoveAccessors();
  Reconstruct();
  EXPECT_EQ(IoRead8(0x80), 0xFF);
  IoWrite8(0x80, 1);
  EXPECT_EQ(MmioRead32(0xFED00000), 0xFFFFFFFFu);
  EXPECT_EQ(ReadTsc(), 0u);
  EXPECT_EQ(TscFrequency(), 0u);
  EXPECT_TRUE(p.Io().Log().empty()) << "an access went to accessors the constructor did not find";
  EXPECT_TRUE(p.Phys().Unclaimed().empty());
}

}  // namespace
