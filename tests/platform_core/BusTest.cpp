// The I/O-port bus and the physical-address map, reached from inside a
// driver through the hardware seam.
#include <gtest/gtest.h>

#include "ProbeFixture.h"

namespace platform_core_test {
namespace {

using platform::UnclaimedAccess;

class Latch : public platform::IoDevice {
 public:
  uint32_t IoRead(uint16_t port, uint8_t width) override {
    return 0x100u | (static_cast<uint32_t>(port - 0x70) + value);
  }
  void IoWrite(uint16_t port, uint8_t width, uint32_t v, const SEAM_REGISTERS *) override {
    value = v;
    lastPort = port;
  }
  uint32_t value = 0;
  uint16_t lastPort = 0;
};

class Registers : public platform::MmioDevice {
 public:
  // Returns the offset within a fixed pattern, which shows whether the map passed an offset from
  // the start of the claim or the full address.
  uint32_t MmioRead32(uint64_t offset) override { return static_cast<uint32_t>(0xA0000000u + offset); }
  void MmioWrite32(uint64_t offset, uint32_t value) override { writes.emplace_back(offset, value); }
  void *Window(uint64_t offset, uint64_t length) override {
    // Gives memory only if the whole range fits in the 64 bytes: offset 8 with length 16 does,
    // offset 48 with length 32 ends at 80 and gets null.
    return offset + length <= sizeof memory ? memory + offset : nullptr;
  }
  std::vector<std::pair<uint64_t, uint32_t>> writes;
  uint8_t memory[64] = {};
};

// With no device claimed, a read gives all ones and a write is dropped; both are recorded in order
// with address, width and value.
TEST_F(ProbeTest, UnclaimedPortAccessesAreRecordedAndReadAllOnes) {
  UINT8 value = 0;
  ASSERT_TRUE(P().Call([&] {
    value = probe_->PortRead8(0x80);
    probe_->PortWrite8(0x84, 0x5A);
  }));
  EXPECT_EQ(value, 0xFF);
  const auto &unclaimed = P().Io().Unclaimed();
  ASSERT_EQ(unclaimed.size(), 2u);
  EXPECT_EQ(unclaimed[0].kind, UnclaimedAccess::Kind::IoRead);
  EXPECT_EQ(unclaimed[0].address, 0x80u);
  EXPECT_EQ(unclaimed[0].width, 1u);
  EXPECT_EQ(unclaimed[1].kind, UnclaimedAccess::Kind::IoWrite);
  EXPECT_EQ(unclaimed[1].address, 0x84u);
  EXPECT_EQ(unclaimed[1].value, 0x5Au);
}

TEST_F(ProbeTest, ClaimedPortsReachTheDeviceAndEveryAccessIsLogged) {
  Latch latch;
  // Claims ports 0x70 to 0x73, so the write to 0x74 is the first one outside.
  P().Io().Claim(0x70, 4, &latch);
  UINT8 read = 0;
  ASSERT_TRUE(P().Call([&] {
    probe_->PortWrite8(0x71, 0x22);
    read = probe_->PortRead8(0x73);
    probe_->PortWrite8(0x74, 1);  // one past the claim
  }));
  EXPECT_EQ(latch.value, 0x22u);
  EXPECT_EQ(latch.lastPort, 0x71);
  EXPECT_EQ(read, 0x25);  // low byte of 0x100 | (3 + 0x22)
  const auto &log = P().Io().Log();
  // The log holds the unclaimed write as well, hence three entries here but only one in Unclaimed.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].write && log[0].port == 0x71 && log[0].value == 0x22);
  EXPECT_TRUE(!log[1].write && log[1].port == 0x73 && log[1].value == 0x25);
  EXPECT_EQ(P().Io().Unclaimed().size(), 1u);
  EXPECT_EQ(P().Io().Unclaimed()[0].address, 0x74u);
}

// The claim covers 0xFED00000 to 0xFED00FFF. Reading at 0xFED00010 reaches the device with offset
// 0x10; the other address belongs to nobody, gives all ones and is recorded.
TEST_F(ProbeTest, MmioReachesTheClaimingDeviceOrIsRecorded) {
  Registers regs;
  P().Phys().Claim(0xFED00000, 0x1000, &regs);
  UINT32 claimed = 0, unclaimed = 0;
  ASSERT_TRUE(P().Call([&] {
    claimed = probe_->Mmio32(0xFED00010);
    unclaimed = probe_->Mmio32(0xFEE00000);
  }));
  EXPECT_EQ(claimed, 0xA0000010u);
  EXPECT_EQ(unclaimed, 0xFFFFFFFFu);
  ASSERT_EQ(P().Phys().Unclaimed().size(), 1u);
  EXPECT_EQ(P().Phys().Unclaimed()[0].kind, UnclaimedAccess::Kind::MmioRead);
  EXPECT_EQ(P().Phys().Unclaimed()[0].address, 0xFEE00000u);
}

TEST(PhysMapTest, WindowsOverDevicesAndPoolMemory) {
  platform::Platform p;
  Registers regs;
  p.Phys().Claim(0xFF000000, 0x1000, &regs);
  EXPECT_EQ(p.Phys().Window(0xFF000008, 16), regs.memory + 8);
  EXPECT_EQ(p.Phys().Window(0xFF000030, 32), nullptr);  // device has no memory there
  void *buffer = nullptr;
  ASSERT_EQ(p.BootServices()->AllocatePool(EfiBootServicesData, 64, &buffer), EFI_SUCCESS);
  const auto address = reinterpret_cast<uint64_t>(buffer);
  // 16 + 48 = 64 is exactly the end of the allocation and is allowed; one byte more is not.
  EXPECT_EQ(p.Phys().Window(address + 16, 48), static_cast<uint8_t *>(buffer) + 16);
  EXPECT_EQ(p.Phys().Window(address + 16, 49), nullptr);  // runs past the allocation
  // The pool buffer's host address doubles as its physical address, so the map reads and writes it
  // like RAM.
  p.Phys().Write32(address, 0x12345678);
  EXPECT_EQ(p.Phys().Read32(address), 0x12345678u);
  p.Phys().Write32(0xFF000004, 7);
  ASSERT_EQ(regs.writes.size(), 1u);
  EXPECT_EQ(regs.writes[0], (std::pair<uint64_t, uint32_t>{4, 7}));
  // The two entries are the windows refused above. The check has to stay ahead of the last window
  // below, which fails too.
  ASSERT_EQ(p.Phys().Unclaimed().size(), 2u);
  EXPECT_EQ(p.Phys().Unclaimed()[0].kind, UnclaimedAccess::Kind::Window);
  p.BootServices()->FreePool(buffer);
  EXPECT_EQ(p.Phys().Window(address, 4), nullptr);  // freed memory is not RAM any more
}

// Claims may touch but not overlap: 0x10F0 lies inside 0x1000 to 0x10FF, while 0x1100 is just past
// it. That second claim also shows that the refused one, which would have covered 0x1100, left
// nothing registered.
TEST(PhysMapTest, OverlappingClaimsAreRefused) {
  platform::Platform p;
  Registers a, b;
  Latch l1, l2;
  p.Phys().Claim(0x1000, 0x100, &a);
  EXPECT_THROW(p.Phys().Claim(0x10F0, 0x100, &b), std::invalid_argument);
  EXPECT_NO_THROW(p.Phys().Claim(0x1100, 0x100, &b));
  p.Io().Claim(0xB2, 2, &l1);
  EXPECT_THROW(p.Io().Claim(0xB3, 1, &l2), std::invalid_argument);
  // Two ports from 0xFFFF would run past the last 16-bit port number.
  EXPECT_THROW(p.Io().Claim(0xFFFF, 2, &l2), std::invalid_argument);
}

}  // namespace
}  // namespace platform_core_test
