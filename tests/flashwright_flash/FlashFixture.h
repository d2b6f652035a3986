// One boot of a board (flash part, CMOS, SMM flash services, protected flash
// service) with Flashwright loaded; the test is the update application. It
// records what the progress callback receives and what the board looked like
// at each record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/BoardFixture.h"
#include "flashwright/service/FlashUpdateProtocol.h"
#include "platform/app/UpdateApplication.h"
#include "platform/board/Board.h"
#include "platform/core/Platform.h"

namespace flashtest {

namespace pb = platform::board;
namespace ui = platform::updateimage;

// Verified in both passes and written in the update pass.
inline constexpr uint32_t kRevisionCurrent = 0x0102;
inline constexpr uint32_t kMeUnits = 1536;
inline constexpr uint32_t kRegionUnits = 3024;
inline constexpr size_t kSharedBufferSize = 0x20000;

// The progress record as the caller reads it, and the board at that moment.
struct ProgressSeen {
  uint64_t sharedBufferAddress = 0;
  std::vector<uint8_t> reserved;
  uint8_t phase = 0;
  int32_t pendingUnits = 0;
  uint64_t blocksWritten = 0;
  bool writePhaseOpen = false;
  uint64_t phaseEnds = 0;
  uint64_t liveSharedBuffer = 0;  // the driver's live 0x20000-byte buffer, 0 if none
  std::string statusText;
};

class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void TearDown() override;

  // A fresh board with the given settings, attached to a new platform.
  void Boot(pb::BoardSettings settings = {});

  uint32_t Validate(const std::vector<uint8_t> &image, bool withCallback = true);
  uint32_t Update(const std::vector<uint8_t> &image, bool withCallback = true);
  // Validate then Update in this boot, both expected to succeed.
  void ValidateAndUpdate(const std::vector<uint8_t> &image, bool withCallback = true);

  std::vector<uint32_t> WrittenOffsets() const;
  const std::vector<ProgressSeen> &Records() const { return records_; }
  int32_t PendingUnits() const { return app_->PendingUnits(); }
  std::string StatusText() const { return app_->StatusText(); }

  // Called at every progress record, after it has been logged.
  std::function<void(const ProgressSeen &)> onRecord;

  std::unique_ptr<pb::Board> board_;
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<platform::UpdateApplication> app_;

 private:
  static VOID EFIAPI OnProgress(CONST VOID *Record);
  uint64_t LiveSharedBuffer() const;
  std::vector<ProgressSeen> records_;
};

// Contents of flash bytes [offset, offset + size) as the images here carry
// them: different from an erased part and from every other offset.
std::vector<uint8_t> DataFor(uint32_t flashOffset, uint32_t size);

struct BlockSpec {
  uint32_t flashOffset;  // where the flash service writes its data
  uint32_t dataSize;
  uint32_t controlSize = 0;
};

// A signed update image holding a package built block by block: blocks
// follow each other from FirstBlockAt (default 32); bytes of a block that
// would lie past the image are cut off. Build adds the end marker where it
// fits and signs the signed area with the board's key.
class PackageImage {
 public:
  explicit PackageImage(uint32_t signedArea = ui::kSmallSignedArea);
  PackageImage &FirstBlockAt(uint32_t offset);
  PackageImage &Add(const BlockSpec &block);
  std::vector<uint8_t> Build();

  // One block as Add places it (header, body, trailer signed by the board's key).
  static std::vector<uint8_t> MakeSignedBlock(const BlockSpec &block, uint32_t index);

 private:
  void PutClipped(uint64_t offset, const std::vector<uint8_t> &bytes);
  std::vector<uint8_t> image_;
  uint32_t cursor_;
  uint32_t nextIndex_ = 0;
};

// A small image packed by the board's packer from a 16 MiB flash image whose
// every 64 KiB carries DataFor; built once per test binary.
const std::vector<uint8_t> &FullImage();
// A small signed image with an empty package; built once per test binary.
const std::vector<uint8_t> &EmptyPackageImage();

}  // namespace flashtest
