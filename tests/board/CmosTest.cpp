// CMOS through the I/O bus and the platform register through the physical
// map, as the driver reaches them.
#include "BoardFixture.h"

namespace boardtest {
namespace {

constexpr uint64_t kRtcConfig = 0xFDC431FC;
constexpr uint32_t kIndexReadable = 1u << 17;

using CmosTest = BoardTest;

TEST_F(CmosTest, StandardAndUpperBanksAreSeparateBytes) {
  PortWrite(0x70, 0x60);
  PortWrite(0x71, 0x11);
  PortWrite(0x72, 0x60);
  PortWrite(0x73, 0x22);

  EXPECT_EQ(board->CmosRam().Byte(0x60), 0x11);
  EXPECT_EQ(board->CmosRam().Byte(0xE0), 0x22);
  PortWrite(0x70, 0x60);
  EXPECT_EQ(PortRead(0x71), 0x11);
  PortWrite(0x72, 0x60);
  EXPECT_EQ(PortRead(0x73), 0x22);
}

TEST_F(CmosTest, UpperIndexTopBitStaysInTheUpperBank) {
  PortWrite(0x72, 0xE0);
  PortWrite(0x73, 0x5A);
  EXPECT_EQ(board->CmosRam().Byte(0xE0), 0x5A);
  EXPECT_EQ(board->CmosRam().Byte(0x60), 0x00);
}

TEST_F(CmosTest, Bit7OfPort70IsTheNmiMaskNotTheIndex) {
  PortWrite(0x70, 0x80 | 0x60);
  PortWrite(0x71, 0x33);

  EXPECT_TRUE(board->CmosRam().NmiMasked());
  EXPECT_EQ(board->CmosRam().Byte(0x60), 0x33);
  EXPECT_EQ(board->CmosRam().Byte(0xE0), 0x00);

  PortWrite(0x70, 0x0E);
  EXPECT_FALSE(board->CmosRam().NmiMasked());
}

TEST_F(CmosTest, Port70ReadsBackOnlyWhileThePlatformRegisterAllowsIt) {
  PortWrite(0x70, 0x80 | 0x45);
  EXPECT_EQ(PortRead(0x70), 0xFF);

  platform->Phys().Write32(kRtcConfig, 0x1234 | kIndexReadable);
  EXPECT_EQ(PortRead(0x70), 0x80 | 0x45);

  // Read-modify-write keeps the register's other bits.
  platform->Phys().Write32(kRtcConfig, platform->Phys().Read32(kRtcConfig) & ~kIndexReadable);
  EXPECT_EQ(platform->Phys().Read32(kRtcConfig), 0x1234u);
  EXPECT_EQ(PortRead(0x70), 0xFF);
  EXPECT_EQ(board->CmosRam().FloatingIndexReads(), 2u);
}

TEST_F(CmosTest, EveryAccessIsLoggedWithTheInterruptFlagOfTheBoot) {
  // Attach points the log at the boot's own flag.
  platform->SetInterruptsEnabled(false);
  PortWrite(0x70, 0x0A);
  EXPECT_EQ(board->CmosRam().Accesses().back().interruptsEnabled, std::optional<bool>(false));
  platform->SetInterruptsEnabled(true);
  PortWrite(0x70, 0x0A);
  EXPECT_EQ(board->CmosRam().Accesses().back().interruptsEnabled, std::optional<bool>(true));

  board->CmosRam().ClearAccesses();
  board->CmosRam().WatchInterrupts([this] { return platform->InterruptsEnabled(); });
  platform->SetInterruptsEnabled(false);
  PortWrite(0x70, 0x60);
  PortWrite(0x71, 0x5A);
  platform->SetInterruptsEnabled(true);
  // A word read covers 0x72 and 0x73, logged byte by byte.
  PortWrite(0x72, 0x10);
  platform->Io().Read(0x72, 2);

  using Access = pb::Cmos::Access;
  const std::vector<Access> &log = board->CmosRam().Accesses();
  ASSERT_EQ(log.size(), 5u);
  const Access expected[] = {{0x70, true, 0x60, false},
                             {0x71, true, 0x5A, false},
                             {0x72, true, 0x10, true},
                             {0x72, false, 0x10, true},
                             {0x73, false, 0x00, true}};
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].port, expected[i].port);
    EXPECT_EQ(log[i].write, expected[i].write);
    EXPECT_EQ(log[i].value, expected[i].value);
    EXPECT_EQ(log[i].interruptsEnabled, expected[i].interruptsEnabled);
  }

  // A new boot starts with an empty log and watches its own flag.
  Reboot(*board);
  platform->SetInterruptsEnabled(false);
  PortWrite(0x71, 1);
  ASSERT_EQ(board->CmosRam().Accesses().size(), 1u);
  EXPECT_EQ(board->CmosRam().Accesses()[0].interruptsEnabled, std::optional<bool>(false));

  // Without a source (a board used outside a boot) the flag is unknown.
  board->CmosRam().ResetPorts();
  PortWrite(0x71, 1);
  EXPECT_FALSE(board->CmosRam().Accesses().back().interruptsEnabled.has_value());
}

TEST_F(CmosTest, ContentsPersistWithTheBoardButThePortsStartFresh) {
  PortWrite(0x70, 0x80 | 0x60);
  PortWrite(0x71, 42);
  PortWrite(0x72, 0x10);
  PortWrite(0x73, 7);
  platform->Phys().Write32(kRtcConfig, kIndexReadable);

  const auto dir = ScratchDir("cmos");
  std::filesystem::remove_all(dir);
  board->Save(dir);
  auto reloaded = pb::Board::Load(dir);
  Reboot(*reloaded);

  EXPECT_EQ(reloaded->CmosRam().Byte(0x60), 42);
  EXPECT_EQ(reloaded->CmosRam().Byte(0x90), 7);
  EXPECT_FALSE(reloaded->CmosRam().NmiMasked());
  EXPECT_EQ(platform->Phys().Read32(kRtcConfig), 0u);
  EndBoot();  // before the board it was attached to goes
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace boardtest
