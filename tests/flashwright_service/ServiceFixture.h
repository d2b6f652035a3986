// One boot with Flashwright loaded, the board's SMM flash services behind
// port 0xB2 (answering every verification as verified unless a test says
// otherwise: the images here are not signed) and, unless a test says
// otherwise, a BIOS region whose tag names this board. The test is the
// update application.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BiosRegionDouble.h"
#include "board/Ofbd.h"
#include "support/UpdateImageBuilder.h"
#include "flashwright/service/FlashUpdateProtocol.h"
#include "platform/app/UpdateApplication.h"
#include "platform/board/SmmFlashServices.h"
#include "platform/core/Platform.h"

namespace fwtest {

using platform::board::SmiRequest;

inline constexpr uint32_t kRevisionCurrent = 0x0102;  // verified and written in either pass

// Built once; every run only reads them.
const std::vector<uint8_t> &SmallImage();
const std::vector<uint8_t> &LargeImage();

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(true); }
  void TearDown() override;
  void Boot(bool withBiosTag);
  // Ends this boot and starts a fresh one (one platform at a time).
  void Reboot(bool withBiosTag);

  uint32_t Validate(const void *image, uint32_t flags, UPDATE_PROGRESS_CALLBACK callback = nullptr);
  uint32_t Update(const void *image, uint32_t flags, UPDATE_PROGRESS_CALLBACK callback = nullptr);

  // The driver's live pool buffers, and a check that only the two kept OFBD
  // buffers are among them (none before a set-up has obtained them).
  std::vector<platform::Allocation> DriverAllocations() const;
  void ExpectOnlyOfbdBuffersLive() const;
  uint8_t *OfbdBuffer() const;  // the kept request buffer, or nullptr

  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<platform::board::SmmFlashServices> smm_;
  std::unique_ptr<BiosRegionDouble> bios_;
  std::unique_ptr<platform::UpdateApplication> app_;
  platform::LoadedDriver driver_;
};

}  // namespace fwtest
