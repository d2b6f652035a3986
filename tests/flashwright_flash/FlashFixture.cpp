#include "FlashFixture.h"

#include <cstring>

#include "support/UpdateImageBuilder.h"
#include "board/ProgressRecord.h"
#include "platform/updateimage/Packer.h"
#include "platform/updateimage/SignedArea.h"

namespace flashtest {

namespace {

// The progress callback is a plain function with no context argument, so it finds its fixture
// here; only one fixture can be live at a time.
FlashTest *gCurrent = nullptr;

}  // namespace

void FlashTest::Boot(pb::BoardSettings settings) {
  // Boot may run again within a test. The application was built on the old platform, so it goes
  // first, and the platform goes before its board is replaced.
  app_.reset();
  platform_.reset();
  records_.clear();
  if (!settings.key) settings.key = boardtest::BoardKey();
  board_ = pb::Board::Create(settings);
  platform_ = std::make_unique<platform::Platform>();
  // The board is attached before the driver loads, so its devices are there when the driver's
  // entry runs.
  board_->Attach(*platform_);
  platform::LoadedDriver driver = platform_->LoadDriver(platform::Platform::DriverPath("Flashwright"));
  ASSERT_TRUE(driver.started);
  ASSERT_EQ(driver.entryStatus, EFI_SUCCESS);
  app_ = std::make_unique<platform::UpdateApplication>(*platform_);
  ASSERT_TRUE(app_->Locate());
  app_->SetCallerRevision(kRevisionCurrent);
  gCurrent = this;
}

void FlashTest::TearDown() {
  if (platform_) {
    // Faults must be read before the platform that holds them is destroyed.
    const auto &faults = platform_->Memory().Faults();
    EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
  }
  gCurrent = nullptr;
  app_.reset();
  platform_.reset();
}

uint64_t FlashTest::LiveSharedBuffer() const {
  for (const auto &a : platform_->Memory().Live()) {
    if (a.owner.rfind("Flashwright", 0) == 0 && a.size == kSharedBufferSize)
      return reinterpret_cast<uint64_t>(a.address);
  }
  return 0;
}

VOID EFIAPI FlashTest::OnProgress(CONST VOID *Record) {
  FlashTest &test = *gCurrent;
  PROGRESS_RECORD copy;
  std::memcpy(&copy, Record, sizeof copy);
  ProgressSeen seen;
  seen.sharedBufferAddress = copy.SharedBufferAddress;
  seen.reserved.assign(copy.Reserved, copy.Reserved + sizeof copy.Reserved);
  seen.phase = copy.Phase;
  seen.pendingUnits = test.app_->PendingUnits();
  seen.blocksWritten = test.board_->Service().BlocksWritten();
  seen.writePhaseOpen = test.board_->Smm().WritePhaseOpen();
  seen.phaseEnds = test.board_->Smm().Stats().phaseEnds;
  seen.liveSharedBuffer = test.LiveSharedBuffer();
  seen.statusText = test.app_->StatusText();
  test.records_.push_back(seen);
  // The hook runs after the snapshot, so what it changes, such as the time or an installed
  // protocol, shows up only in later records.
  if (test.onRecord) test.onRecord(seen);
}

uint32_t FlashTest::Validate(const std::vector<uint8_t> &image, bool withCallback) {
  auto result = app_->Validate(image.data(), withCallback ? OnProgress : nullptr, 0);
  EXPECT_TRUE(result.has_value()) << "the boot ended during Validate";
  // EXPECT does not stop the helper, so an ended boot still needs some value to return.
  return result.value_or(0xDEADBEEF);
}

uint32_t FlashTest::Update(const std::vector<uint8_t> &image, bool withCallback) {
  auto result = app_->Update(image.data(), withCallback ? OnProgress : nullptr, 0);
  EXPECT_TRUE(result.has_value()) << "the boot ended during Update";
  return result.value_or(0xDEADBEEF);
}

void FlashTest::ValidateAndUpdate(const std::vector<uint8_t> &image, bool withCallback) {
  // A failed ASSERT leaves only this helper: Update is skipped, but the calling test goes on.
  ASSERT_EQ(Validate(image, withCallback), UPDATE_OK) << StatusText();
  ASSERT_EQ(Update(image, withCallback), UPDATE_OK) << StatusText();
  EXPECT_EQ(StatusText(), "BIOS update successfully completed. ");
}

std::vector<uint32_t> FlashTest::WrittenOffsets() const {
  std::vector<uint32_t> offsets;
  for (const auto &block : board_->Service().Written()) offsets.push_back(block.flashOffset);
  return offsets;
}

std::vector<uint8_t> DataFor(uint32_t flashOffset, uint32_t size) {
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t at = flashOffset + i;
    // The product alone repeats every 256 bytes; the shifts vary it every 512 bytes and every 128
    // KiB. Offset 0 gives 0x3C, offset 1 gives 0x3B and offset 0x200 gives 0x3D.
    data[i] = static_cast<uint8_t>((at * 7) ^ (at >> 9) ^ (at >> 17) ^ 0x3C);
  }
  return data;
}

PackageImage::PackageImage(uint32_t signedArea)
    : image_(fixtures::UpdateImageBuilder(signedArea).Build()), cursor_(32) {}

// The image's first four bytes hold the first block's offset. Call this before Add, since blocks
// already placed do not move.
PackageImage &PackageImage::FirstBlockAt(uint32_t offset) {
  std::memcpy(image_.data(), &offset, sizeof offset);
  cursor_ = offset;
  return *this;
}

std::vector<uint8_t> PackageImage::MakeSignedBlock(const BlockSpec &block, uint32_t index) {
  std::vector<uint8_t> control(block.controlSize, 0xC5);
  return ui::MakeBlock(block.flashOffset, control, DataFor(block.flashOffset, block.dataSize), index,
                       boardtest::BoardKey());
}

void PackageImage::PutClipped(uint64_t offset, const std::vector<uint8_t> &bytes) {
  // This check also keeps the subtraction below from wrapping. With 100 bytes of image, 20 bytes
  // at offset 90 are cut to 10.
  if (offset >= image_.size()) return;
  const size_t room = image_.size() - offset;
  std::memcpy(image_.data() + offset, bytes.data(), std::min(room, bytes.size()));
}

PackageImage &PackageImage::Add(const BlockSpec &block) {
  std::vector<uint8_t> bytes = MakeSignedBlock(block, nextIndex_++);
  PutClipped(cursor_, bytes);
  // The cursor moves by the full block size even when bytes were cut, so whatever follows a cut
  // block is dropped too.
  cursor_ += static_cast<uint32_t>(bytes.size());
  return *this;
}

std::vector<uint8_t> PackageImage::Build() {
  PutClipped(cursor_, std::vector<uint8_t>(ui::kBlockHeaderSize, 0xFF));
  // Signing comes last because blocks and the end marker may lie inside the signed area.
  ui::SignSignedArea(image_, boardtest::BoardKey());
  return image_;
}

const std::vector<uint8_t> &FullImage() {
  static const std::vector<uint8_t> image = [] {
    // Using DataFor from offset 0 gives each flash byte the value a hand-built block carries for
    // that offset.
    std::vector<uint8_t> flash = DataFor(0, static_cast<uint32_t>(ui::kFlashSize));
    return ui::Pack(flash, boardtest::BoardKey());
  }();
  return image;
}

const std::vector<uint8_t> &EmptyPackageImage() {
  static const std::vector<uint8_t> image = PackageImage().Build();
  return image;
}

}  // namespace flashtest
