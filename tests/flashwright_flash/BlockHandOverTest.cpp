// The hand-over of one block to the protected flash service, and how the
// written blocks count PendingUnits down.
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

#include "FlashFixture.h"
#include "support/CaseName.h"

namespace flashtest {
namespace {

using fwtest::PrintTo;

using BlockHandOverTest = FlashTest;

// The board's service has a 2 MiB buffer: header and body go to its start,
// the trailer to BufferBase + 0x1D8000.
TEST_F(BlockHandOverTest, HeaderAndBodyToBufferStartTrailerToTrailerSlot) {
  const BlockSpec spec{0x10000, 0x3000, 0x40};
  const std::vector<uint8_t> block = PackageImage::MakeSignedBlock(spec, 0);
  const std::vector<uint8_t> image = PackageImage().Add(spec).Build();
  ASSERT_EQ(Validate(image), UPDATE_OK);
  platform_->Io().ClearLog();
  ASSERT_EQ(Update(image), UPDATE_OK);
  ASSERT_EQ(WrittenOffsets(), std::vector<uint32_t>{0x10000});

  // The service is started by one byte write of 0, without a register image.
  std::vector<platform::PortAccess> triggers;
  for (const auto &access : platform_->Io().Log()) {
    if (access.port == pb::FlashService::kTriggerPort) triggers.push_back(access);
  }
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_TRUE(triggers[0].write);
  EXPECT_EQ(triggers[0].width, 1);
  EXPECT_EQ(triggers[0].value, 0u);
  EXPECT_FALSE(triggers[0].hasRegisters);

  const FLASH_SERVICE_INFO &info = board_->Service().Info();
  ASSERT_EQ(info.BufferSizeMiB, 2);
  const auto *buffer = reinterpret_cast<const uint8_t *>(info.BufferBase);
  const size_t body = ui::kBlockHeaderSize + spec.controlSize + spec.dataSize;
  EXPECT_EQ(std::memcmp(buffer, block.data(), body), 0);
  EXPECT_EQ(std::memcmp(buffer + 0x1D8000, block.data() + body, ui::kBlockTrailerSize), 0);
  EXPECT_EQ(TrailerSlot(&info), info.BufferBase + 0x1D8000);
}

// 07B7913F-041E-4EEC-93EF-BDDA0DD2D1EC as it lies in memory, written out
// here rather than taken from the header both sides share.
constexpr uint8_t kFlashServiceGuidBytes[16] = {0x3F, 0x91, 0xB7, 0x07, 0x1E, 0x04, 0xEC, 0x4E,
                                                0x93, 0xEF, 0xBD, 0xDA, 0x0D, 0xD2, 0xD1, 0xEC};

// The trailer slot follows the size the service reports: a service with a
// 1 MiB buffer, installed under the GUID above in place of the board's,
// gets the trailer at BufferBase + 0xD8000. Its memory is 2 MiB, so a
// trailer put at a 2 MiB buffer's slot would still land in sight.
TEST_F(BlockHandOverTest, TrailerSlotFollowsTheReportedBufferSize) {
  const BlockSpec spec{0x10000, 0x3000, 0x40};
  const std::vector<uint8_t> block = PackageImage::MakeSignedBlock(spec, 0);
  const std::vector<uint8_t> image = PackageImage().Add(spec).Build();
  ASSERT_EQ(Validate(image), UPDATE_OK);

  void *memory = nullptr;
  ASSERT_EQ(platform_->Memory().Allocate(EfiBootServicesData, 0x200000, &memory, "test"), EFI_SUCCESS);
  std::unique_ptr<void, std::function<void(void *)>> release(memory, [&](void *m) { platform_->Memory().Free(m); });
  std::memset(memory, 0, 0x200000);
  constexpr uint16_t kPort = 0x0890;
  FLASH_SERVICE_INFO info{reinterpret_cast<uint64_t>(memory), 1, kPort};
  FLASH_SERVICE_PROTOCOL service{&info};
  const std::vector<EFI_HANDLE> handles = platform_->Protocols().HandlesWith(gFlashServiceProtocolGuid);
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_EQ(platform_->Protocols().Uninstall(handles[0], gFlashServiceProtocolGuid, board_->Service().Interface()),
            EFI_SUCCESS);
  EFI_GUID guid;
  std::memcpy(&guid, kFlashServiceGuidBytes, sizeof guid);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(platform_->Protocols().Install(&handle, guid, &service), EFI_SUCCESS);
  platform_->Io().ClearLog();

  ASSERT_EQ(Update(image), UPDATE_OK);
  size_t triggers = 0;
  for (const auto &access : platform_->Io().Log()) triggers += access.write && access.port == kPort;
  EXPECT_EQ(triggers, 1u) << "the block was handed to the service under that GUID";
  const auto *buffer = static_cast<const uint8_t *>(memory);
  const size_t body = ui::kBlockHeaderSize + spec.controlSize + spec.dataSize;
  EXPECT_EQ(std::memcmp(buffer, block.data(), body), 0);
  EXPECT_EQ(std::memcmp(buffer + 0xD8000, block.data() + body, ui::kBlockTrailerSize), 0);
  EXPECT_EQ(board_->Service().BlocksWritten(), 0u);
}

struct FitCase {
  const char *name;
  uint32_t controlSize;
  bool handedOver;
};

class BufferFitTest : public FlashTest, public ::testing::WithParamInterface<FitCase> {};

// A body reaching into the trailer slot would be overwritten by the trailer:
// such a block is not handed over, but its units still come off.
TEST_P(BufferFitTest, BodyMustEndBeforeTheTrailerSlot) {
  const FitCase &c = GetParam();
  ValidateAndUpdate(PackageImage().Add({0x0, 0x1000, c.controlSize}).Build());
  EXPECT_EQ(board_->Service().BlocksWritten(), c.handedOver ? 1u : 0u);
  EXPECT_EQ(board_->Service().BlocksRefused(), 0u) << board_->Service().Refusals().front();
  EXPECT_EQ(PendingUnits(), int32_t(kRegionUnits + kMeUnits) - 1 - int32_t(kMeUnits));
  EXPECT_EQ(Records().size(), 3u) << "begin, the block, end";
}

constexpr uint32_t kRoom = 0x1D8000 - ui::kBlockHeaderSize - 0x1000;
INSTANTIATE_TEST_SUITE_P(Cases, BufferFitTest,
                         ::testing::Values(FitCase{"EndsAtTrailerSlot", kRoom, true},
                                           FitCase{"OneByteIntoTrailerSlot", kRoom + 1, false}),
                         fwtest::CaseName());

TEST_F(BlockHandOverTest, MissingFlashServiceStillCountsAndReports) {
  const std::vector<uint8_t> image = PackageImage().Add({0x0, 0x10000}).Add({0x10000, 0x10000}).Build();
  ASSERT_EQ(Validate(image), UPDATE_OK);
  std::vector<EFI_HANDLE> handles = platform_->Protocols().HandlesWith(gFlashServiceProtocolGuid);
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_EQ(platform_->Protocols().Uninstall(handles[0], gFlashServiceProtocolGuid, board_->Service().Interface()),
            EFI_SUCCESS);

  ASSERT_EQ(Update(image), UPDATE_OK);
  EXPECT_EQ(StatusText(), "BIOS update successfully completed. ");
  EXPECT_EQ(board_->Service().BlocksWritten() + board_->Service().BlocksRefused(), 0u);
  EXPECT_EQ(PendingUnits(), int32_t(kRegionUnits) - 32);
  EXPECT_EQ(Records().size(), 4u) << "begin, two blocks, end";
}

// The service is looked up for every block: once it is gone, later blocks
// are not handed over, though they are still counted and reported.
TEST_F(BlockHandOverTest, ServiceIsLocatedForEveryBlock) {
  const std::vector<uint8_t> image = PackageImage().Add({0x0, 0x10000}).Add({0x10000, 0x10000}).Build();
  ASSERT_EQ(Validate(image), UPDATE_OK);
  onRecord = [&](const ProgressSeen &seen) {
    if (seen.blocksWritten != 1) return;
    for (EFI_HANDLE handle : platform_->Protocols().HandlesWith(gFlashServiceProtocolGuid)) {
      EXPECT_EQ(platform_->Protocols().Uninstall(handle, gFlashServiceProtocolGuid, board_->Service().Interface()),
                EFI_SUCCESS);
    }
  };
  ASSERT_EQ(Update(image), UPDATE_OK);
  EXPECT_EQ(WrittenOffsets(), std::vector<uint32_t>{0x0});
  EXPECT_EQ(PendingUnits(), int32_t(kRegionUnits) - 32);
  EXPECT_EQ(Records().size(), 4u) << "begin, two blocks, end";
}

// Each written block takes UnitsOf4K(DataSize) off PendingUnits, rounding up.
TEST_F(BlockHandOverTest, EachBlockTakesItsDataSizeIn4KUnitsRoundedUp) {
  struct Step {
    uint32_t dataSize, units;
  };
  const std::vector<Step> steps = {{1, 1}, {4096, 1}, {4097, 2}, {0, 0}, {0x10000, 16}, {0x10001, 17}};
  PackageImage package;
  uint32_t position = 0;
  for (const Step &s : steps) {
    package.Add({position, s.dataSize});
    position += s.dataSize;
  }
  ValidateAndUpdate(package.Build());

  // Records: begin, one per block, end.
  ASSERT_EQ(Records().size(), steps.size() + 2);
  int32_t before = Records().front().pendingUnits;
  EXPECT_EQ(before, int32_t(kRegionUnits + kMeUnits));
  for (size_t i = 0; i < steps.size(); ++i) {
    const int32_t now = Records()[i + 1].pendingUnits;
    EXPECT_EQ(before - now, int32_t(steps[i].units)) << "data size " << steps[i].dataSize;
    before = now;
  }
  EXPECT_EQ(board_->Service().BlocksWritten(), steps.size());
}

}  // namespace
}  // namespace flashtest
