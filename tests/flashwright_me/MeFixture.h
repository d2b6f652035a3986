// One boot of a board with its ME, the PCI root bridge, the decompressor and
// the CRC32 section extraction; Flashwright loaded, and the update
// application's Validate then Update with a progress callback that records
// PendingUnits at every record.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "board/BoardFixture.h"
#include "platform/app/UpdateApplication.h"
#include "platform/board/Crc32SectionExtraction.h"
#include "platform/board/DecompressProtocol.h"
#include "platform/board/ManagementEngine.h"
#include "platform/board/PciRootBridge.h"
#include "platform/core/Platform.h"
#include "support/MeImageBuilder.h"

namespace metest {

namespace pb = platform::board;

inline constexpr pb::MeVersion kRunning{16, 1, 25, 1932};
inline constexpr pb::MeVersion kNewer{16, 1, 30, 2000};
inline constexpr int32_t kMeUnits = 1536;

struct Outcome {
  std::optional<uint32_t> validate;
  std::optional<uint32_t> update;
  int32_t pendingAfterValidate = 0;
  int32_t pendingAfterUpdate = 0;
  std::vector<int32_t> pendingSeen;  // at every progress record of the update
  uint64_t blocksWritten = 0;
  uint64_t elapsedNs = 0;  // virtual time of the update call
};

class MeTest : public ::testing::Test {
 protected:
  void TearDown() override { Shutdown(); }

  // Boots, loads Flashwright and runs Validate and Update with image; the
  // platform stays up for ResetTriggered() until the next Run.
  Outcome Run(const std::vector<uint8_t> &image);
  // Another Update call with image in the same boot, after Run.
  std::optional<uint32_t> UpdateAgain(const std::vector<uint8_t> &image);
  // Installs the reset trigger as the platform component would; true when
  // the boot ended with a reset.
  bool TriggerReset();
  const platform::BootResult &Result() const { return platform_->Result(); }
  void Shutdown();

  // The board owns and attaches its ME, the root bridge, the decompressor
  // and the CRC32 section extraction.
  std::unique_ptr<pb::Board> board_ = boardtest::MakeBoard();
  pb::ManagementEngine &me_ = *board_->Me();
  std::unique_ptr<platform::Platform> platform_;
  // Called with each new platform after the board is attached, before the
  // driver loads (fault injection into the boot's pool, for one).
  std::function<void(platform::Platform &)> beforeLoad_;

 private:
  static VOID EFIAPI OnProgress(CONST VOID *Record);
  std::unique_ptr<platform::UpdateApplication> app_;
  Outcome *current_ = nullptr;
  static MeTest *self_;
};

// The image for a newer ME in the given file form.
std::vector<uint8_t> ImageWithMe(const std::vector<uint8_t> &meImage,
                                 fwtest::MeFileForm form = fwtest::MeFileForm::RawFile);

// The partitions of the last transfer the ME received, in order.
std::vector<std::string> SentPartitions(const pb::ManagementEngine &me);

bool Sent(const pb::ManagementEngine &me, const std::string &request);

}  // namespace metest
