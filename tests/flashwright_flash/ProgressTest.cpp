// Progress records during an update pass, and the write phase's SMIs.
#include <cstring>
#include <optional>

#include "FlashFixture.h"
#include "board/ProgressRecord.h"

namespace flashtest {
namespace {

using ProgressTest = FlashTest;

std::vector<uint8_t> ThreeBlockImage() {
  return PackageImage().Add({0x0, 0x10000}).Add({0x10000, 0x10000}).Add({0x20000, 0x10000}).Build();
}

TEST_F(ProgressTest, BeginEachBlockAndEndAreReported) {
  const std::vector<uint8_t> image = ThreeBlockImage();
  ASSERT_EQ(Validate(image), UPDATE_OK);
  EXPECT_TRUE(Records().empty()) << "the validation pass reports nothing";
  ASSERT_EQ(Update(image), UPDATE_OK);

  const std::vector<ProgressSeen> &records = Records();
  ASSERT_EQ(records.size(), 5u) << "begin, three blocks, end";
  for (size_t i = 0; i < records.size(); ++i) {
    const ProgressSeen &r = records[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.phase, i + 1 < records.size() ? 0x20 : 0x24);
    EXPECT_NE(r.liveSharedBuffer, 0u);
    EXPECT_EQ(r.sharedBufferAddress, r.liveSharedBuffer) << "the record names the run's shared buffer";
    EXPECT_EQ(r.reserved, std::vector<uint8_t>(12, 0));
    EXPECT_TRUE(r.writePhaseOpen);
    EXPECT_EQ(r.phaseEnds, 0u) << "the end is reported before the end SMI";
    // The begin report comes before any block, each block's after it is written.
    EXPECT_EQ(r.blocksWritten, std::min<uint64_t>(i, 3));
    // The tag check's message stays through the write phase.
    EXPECT_EQ(r.statusText, "Image outdated. ");
  }
  EXPECT_EQ(records[0].pendingUnits, int32_t(kRegionUnits + kMeUnits));
  EXPECT_EQ(records[3].pendingUnits, int32_t(kRegionUnits + kMeUnits) - 48);
  EXPECT_EQ(records[4].pendingUnits, int32_t(kRegionUnits) - 48) << "the ME pass took its share off";
  EXPECT_EQ(board_->Smm().Stats().phaseBegins, 1u);
  EXPECT_EQ(board_->Smm().Stats().phaseEnds, 1u);
  EXPECT_FALSE(board_->Smm().WritePhaseOpen());
}

// The write-phase SMIs carry PhaseArgBuffer: a live 17-byte buffer of the
// driver's, in EBX:ECX with every other register 0.
TEST_F(ProgressTest, WritePhaseSmisCarryThePhaseArgumentBuffer) {
  const std::vector<uint8_t> image = ThreeBlockImage();
  ASSERT_EQ(Validate(image), UPDATE_OK);
  std::vector<uint64_t> live17;
  onRecord = [&](const ProgressSeen &) {
    for (const auto &a : platform_->Memory().Live()) {
      if (a.owner.rfind("Flashwright", 0) == 0 && a.size == 17) live17.push_back(reinterpret_cast<uint64_t>(a.address));
    }
  };
  platform_->Io().ClearLog();
  ASSERT_EQ(Update(image), UPDATE_OK);
  ASSERT_FALSE(live17.empty());

  std::vector<uint8_t> commands;
  for (const auto &access : platform_->Io().Log()) {
    if (!access.write || access.port != 0xB2) continue;
    commands.push_back(static_cast<uint8_t>(access.value));
    if (access.value != 0x20 && access.value != 0x24) continue;
    EXPECT_EQ(access.width, 1);
    ASSERT_TRUE(access.hasRegisters);
    const uint64_t address = access.registers.Ebx | uint64_t{access.registers.Ecx} << 32;
    EXPECT_EQ(address, live17.front());
    // What the CPU holds at the write: the command in EAX, the port in DX.
    EXPECT_EQ(+access.registers.Eax, access.value);
    EXPECT_EQ(+access.registers.Edx, 0xB2u);
    EXPECT_EQ(access.registers.Esi | access.registers.Edi | access.registers.Ebp, 0u);
  }
  // The update pass asks for verification (0x26) before the write phase opens.
  EXPECT_EQ(commands, (std::vector<uint8_t>{0x26, 0x20, 0x24}));
}

// The callback gets a copy: scribbling over it does not change the record
// that the next report hands over.
std::vector<std::vector<uint8_t>> gScribbled;

VOID EFIAPI ScribblingCallback(CONST VOID *Record) {
  auto *bytes = static_cast<uint8_t *>(const_cast<VOID *>(Record));
  gScribbled.emplace_back(bytes, bytes + sizeof(PROGRESS_RECORD));
  std::memset(bytes, 0xEE, sizeof(PROGRESS_RECORD));
}

TEST_F(ProgressTest, CallbackReceivesACopy) {
  const std::vector<uint8_t> image = ThreeBlockImage();
  ASSERT_EQ(Validate(image), UPDATE_OK);
  gScribbled.clear();
  ASSERT_EQ(app_->Update(image.data(), ScribblingCallback, 0), std::optional<uint32_t>(UPDATE_OK));

  ASSERT_EQ(gScribbled.size(), 5u);
  for (size_t i = 0; i < gScribbled.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gScribbled[i][20], i + 1 < gScribbled.size() ? 0x20 : 0x24);
    EXPECT_EQ(std::vector<uint8_t>(gScribbled[i].begin() + 8, gScribbled[i].begin() + 20), std::vector<uint8_t>(12, 0));
  }
}

TEST_F(ProgressTest, NullCallbackStillCountsWritesAndSignals) {
  const std::vector<uint8_t> image = ThreeBlockImage();
  board_->CmosRam().SetByte(0x60, 0xA5);
  ValidateAndUpdate(image, /*withCallback=*/false);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(WrittenOffsets(), (std::vector<uint32_t>{0x0, 0x10000, 0x20000}));
  EXPECT_EQ(PendingUnits(), int32_t(kRegionUnits) - 48);
  EXPECT_EQ(board_->Smm().Stats().phaseBegins, 1u);
  EXPECT_EQ(board_->Smm().Stats().phaseEnds, 1u);
  EXPECT_EQ(board_->CmosRam().Byte(0x60), 0u) << "the write phase's seconds were recorded";
}

}  // namespace
}  // namespace flashtest
