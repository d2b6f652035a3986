// End-to-end runs: a board with the test key, Flashwright loaded on a fresh
// platform, and the update application's Validate-then-Update through the
// protocol; plus images packed once per test binary.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board/BoardFixture.h"
#include "platform/app/UpdateApplication.h"
#include "platform/updateimage/Packer.h"

namespace e2e {

using boardtest::BoardKey;
using boardtest::MakeBoard;
using boardtest::OtherKey;
namespace pb = platform::board;
namespace ui = platform::updateimage;

// The flash ranges the ten region passes write, in their order.
struct Range {
  uint32_t start, length;
};
inline const std::vector<Range> kPassRanges = {{0xA00000, 0x1F0000}, {0x9C0000, 0x20000},  {0xBF0000, 0xF0000},
                                               {0x9E0000, 0x20000},  {0x6F0000, 0x1F0000}, {0x8E0000, 0xE0000},
                                               {0x0, 0x40000},       {0x270000, 0xD0000},  {0x170000, 0x100000},
                                               {0x4F0000, 0x200000}, {0x340000, 0x1B0000}, {0x40000, 0x20000}};

inline bool Written(uint32_t offset) {
  for (const Range &r : kPassRanges)
    if (offset >= r.start && offset - r.start < r.length) return true;
  return false;
}

// 16 MiB that differ from the default board's flash everywhere.
inline const std::vector<uint8_t> &NewFlash() {
  static const std::vector<uint8_t> flash = [] {
    std::vector<uint8_t> bytes(ui::kFlashSize);
    std::mt19937 random(20261104);
    for (auto &b : bytes) b = static_cast<uint8_t>(random() % 255);  // never 0xFF
    return bytes;
  }();
  return flash;
}

inline const std::vector<uint8_t> &SmallImage() {
  static const std::vector<uint8_t> image = ui::Pack(NewFlash(), BoardKey());
  return image;
}

inline const std::vector<uint8_t> &LargeImage() {
  static const std::vector<uint8_t> image = [] {
    ui::PackOptions options;
    options.large = true;
    return ui::Pack(NewFlash(), BoardKey(), options);
  }();
  return image;
}

struct CallOutcome {
  std::optional<uint32_t> code;
  std::string statusText;
  int32_t pendingUnits = 0;
};

struct RunOutcome {
  CallOutcome validate;
  std::optional<CallOutcome> update;  // only after a Validate that returned 0
};

// One boot of board: the application's Validate, then Update if it passed.
inline RunOutcome RunUpdate(pb::Board &board, const std::vector<uint8_t> &image, uint32_t callerRevision = 0x0202,
                            uint32_t flags = UPDATE_FLAG_VERIFY_IN_VALIDATE) {
  platform::Platform platform;
  board.Attach(platform);
  platform::LoadedDriver driver = platform.LoadDriver(platform::Platform::DriverPath("Flashwright"));
  EXPECT_TRUE(driver.started);
  EXPECT_EQ(driver.entryStatus, EFI_SUCCESS);
  platform::UpdateApplication app(platform);
  RunOutcome outcome;
  if (!app.Locate()) {
    ADD_FAILURE() << "FLASH_UPDATE_PROTOCOL is not installed";
    return outcome;
  }
  app.SetCallerRevision(callerRevision);
  outcome.validate.code = app.Validate(image.data(), nullptr, flags);
  outcome.validate.statusText = app.StatusText();
  outcome.validate.pendingUnits = app.PendingUnits();
  if (outcome.validate.code == UPDATE_OK) {
    CallOutcome update;
    update.code = app.Update(image.data(), nullptr, flags);
    update.statusText = app.StatusText();
    update.pendingUnits = app.PendingUnits();
    outcome.update = update;
  }
  return outcome;
}

}  // namespace e2e
