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

// Answers every read with a pattern wider than any access, so the seam's
// truncation to the access width shows.
class WidePort : public platform::IoDevice {
 public:
  uint32_t IoRead(uint16_t, uint8_t) override { return 0xA1B2C3D4u; }
  void IoWrite(uint16_t, uint8_t, uint32_t, const SEAM_REGISTERS *) override {}
};

TEST_F(HostSeam, PortAccessesKeepTheirWidth) {
  WidePort device;
  p.Io().Claim(0x500, 8, &device);
  EXPECT_EQ(IoRead8(0x500), 0xD4u);
  EXPECT_EQ(IoRead16(0x502), 0xC3D4u);
  EXPECT_EQ(IoRead32(0x504), 0xA1B2C3D4u);
  IoWrite8(0x500, 0x11);
  IoWrite16(0x502, 0x2233);
  IoWrite32(0x504, 0x44556677u);
  struct Expected {
    bool write;
    uint16_t port;
    uint8_t width;
    uint32_t value;
  };
  const Expected expected[] = {{false, 0x500, 1, 0xD4}, {false, 0x502, 2, 0xC3D4}, {false, 0x504, 4, 0xA1B2C3D4u},
                               {true, 0x500, 1, 0x11},  {true, 0x502, 2, 0x2233},  {true, 0x504, 4, 0x44556677u}};
  const auto &log = p.Io().Log();
  ASSERT_EQ(log.size(), std::size(expected));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].write, expected[i].write) << i;
    EXPECT_EQ(log[i].port, expected[i].port) << i;
    EXPECT_EQ(log[i].width, expected[i].width) << i;
    EXPECT_EQ(log[i].value, expected[i].value) << i;
    EXPECT_FALSE(log[i].hasRegisters) << i;
  }
  EXPECT_TRUE(p.Io().Unclaimed().empty());
}

TEST_F(HostSeam, PauseLetsVirtualTimePass) {
  const uint64_t before = p.Time().NowNs();
  for (int i = 0; i < 100; ++i) CpuPause();
  EXPECT_GT(p.Time().NowNs(), before);
  const UINT64 first = ReadTsc();
  CpuPause();
  EXPECT_GT(ReadTsc(), first);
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
