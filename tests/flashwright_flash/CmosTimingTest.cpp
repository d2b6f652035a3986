// The write phase's length in whole seconds goes to CMOS byte 0x60, written
// through the standard bank with the NMI mask kept.
#include <optional>
#include <ostream>

#include "FlashFixture.h"
#include "support/CaseName.h"

namespace flashtest {
namespace {

using fwtest::PrintTo;

constexpr uint64_t kSecond = 1'000'000'000ULL;

struct DurationCase {
  const char *name;
  uint64_t extraNs;  // virtual time let pass while the end is reported
  uint8_t seconds;
};

class WritePhaseDurationTest : public FlashTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(WritePhaseDurationTest, SecondsAreRecordedAndClampedTo255) {
  const DurationCase &c = GetParam();
  board_->CmosRam().SetByte(0x60, 0xA5);
  onRecord = [&](const ProgressSeen &seen) {
    if (seen.phase == 0x24) platform_->Time().AdvanceNs(c.extraNs);
  };
  ValidateAndUpdate(EmptyPackageImage());
  EXPECT_EQ(board_->CmosRam().Byte(0x60), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, WritePhaseDurationTest,
                         ::testing::Values(DurationCase{"Instant", 0, 0},
                                           DurationCase{"UnderOneSecond", 999'000'000, 0},
                                           DurationCase{"OneSecond", kSecond, 1},
                                           DurationCase{"JustUnder255", 255 * kSecond - 1'000'000, 254},
                                           DurationCase{"Exactly255", 255 * kSecond, 255},
                                           DurationCase{"Exactly256", 256 * kSecond, 255},
                                           DurationCase{"AnHour", 3600 * kSecond, 255},
                                           DurationCase{"Over32BitSeconds", (1ULL << 33) * kSecond, 255}),
                         fwtest::CaseName());

// The start is marked after the begin report, so time the caller spends in
// that report is not part of the write phase.
TEST_F(FlashTest, TimeInTheBeginReportIsNotCounted) {
  board_->CmosRam().SetByte(0x60, 0xA5);
  onRecord = [&](const ProgressSeen &seen) {
    if (seen.phase == 0x20) platform_->Time().AdvanceNs(10 * kSecond);
  };
  ValidateAndUpdate(EmptyPackageImage());
  ASSERT_EQ(Records().size(), 2u) << "begin and end";
  EXPECT_EQ(board_->CmosRam().Byte(0x60), 0u);
}

// The second run's start mark finds the first run's end mark older than
// itself: only its end mark writes the byte.
TEST_F(FlashTest, SecondRunInABootWritesTheSecondsOnce) {
  ValidateAndUpdate(EmptyPackageImage());
  board_->CmosRam().ClearAccesses();
  onRecord = [&](const ProgressSeen &seen) {
    if (seen.phase == 0x24) platform_->Time().AdvanceNs(3 * kSecond);
  };
  ValidateAndUpdate(EmptyPackageImage());

  size_t dataWrites = 0;
  for (const pb::Cmos::Access &a : board_->CmosRam().Accesses()) dataWrites += a.write && a.port == 0x71;
  EXPECT_EQ(dataWrites, 1u);
  EXPECT_EQ(board_->CmosRam().Byte(0x60), 3u);
}

// The flash part's erase and program times are what makes a real write phase long.
TEST_F(FlashTest, RecordedSecondsFollowTheFlashPartsWork) {
  ValidateAndUpdate(FullImage(), /*withCallback=*/false);
  const uint64_t busySeconds = board_->Service().BusyNs() / kSecond;
  ASSERT_GT(busySeconds, 1u);
  // The part's own work, plus whatever the write phase's other steps took.
  EXPECT_GE(board_->CmosRam().Byte(0x60), busySeconds);
  EXPECT_LE(board_->CmosRam().Byte(0x60), busySeconds + 1);
}

struct NmiCase {
  const char *name;
  bool nmiMasked;
  bool interruptsEnabled;
};

class CmosWriteTest : public FlashTest, public ::testing::WithParamInterface<NmiCase> {};

TEST_P(CmosWriteTest, KeepsNmiMaskPlatformRegisterAndInterruptState) {
  const NmiCase &c = GetParam();
  // Port 0x70 as the firmware left it: some index, with or without the NMI mask.
  platform_->Io().Write(0x70, 1, (c.nmiMasked ? 0x80 : 0x00) | 0x0A, nullptr);
  // Other bits of the platform register belong to someone else.
  platform_->Phys().Write32(pb::RtcConfigRegister::kAddress, 0x00000005);
  platform_->SetInterruptsEnabled(c.interruptsEnabled);
  board_->CmosRam().SetByte(0x60, 0xA5);
  board_->CmosRam().ClearAccesses();
  board_->CmosRam().WatchInterrupts([this] { return platform_->InterruptsEnabled(); });

  ValidateAndUpdate(EmptyPackageImage());

  // Read the NMI mask, write the index, write the value: all of it with
  // interrupts off.
  const std::vector<pb::Cmos::Access> &accesses = board_->CmosRam().Accesses();
  ASSERT_EQ(accesses.size(), 3u);
  EXPECT_FALSE(accesses[0].write);
  EXPECT_EQ(accesses[0].port, 0x70);
  EXPECT_TRUE(accesses[1].write);
  EXPECT_EQ(accesses[1].port, 0x70);
  EXPECT_TRUE(accesses[2].write);
  EXPECT_EQ(accesses[2].port, 0x71);
  for (const pb::Cmos::Access &a : accesses) EXPECT_EQ(a.interruptsEnabled, std::optional<bool>(false)) << a.port;

  EXPECT_EQ(board_->CmosRam().Byte(0x60), 0u);
  EXPECT_EQ(board_->CmosRam().NmiMasked(), c.nmiMasked);
  EXPECT_EQ(board_->CmosRam().StandardIndex(), 0x60);
  EXPECT_EQ(board_->CmosRam().FloatingIndexReads(), 0u) << "port 0x70 was read with the read gate closed";
  EXPECT_EQ(board_->RtcConfig().Value(), 0x00000005u) << "gate closed again, other bits kept";
  EXPECT_EQ(platform_->InterruptsEnabled(), c.interruptsEnabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, CmosWriteTest,
                         ::testing::Values(NmiCase{"NmiMaskedInterruptsOn", true, true},
                                           NmiCase{"NmiOpenInterruptsOn", false, true},
                                           NmiCase{"NmiMaskedInterruptsOff", true, false}),
                         fwtest::CaseName());

}  // namespace
}  // namespace flashtest
