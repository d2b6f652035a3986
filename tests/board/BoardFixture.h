// A board attached to a fresh platform, with request buffers in the
// platform's pool (whose addresses the SMM side reads as physical ones), and
// keys made once per test binary.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/board/Board.h"
#include "platform/core/Platform.h"
#include "platform/updateimage/Signing.h"

namespace boardtest {

namespace ui = platform::updateimage;
namespace pb = platform::board;

// Checked-in test keys: generating RSA-3072 keys in every test process
// would cost seconds each.
inline std::string TestKeyPath(const char *name) { return std::string(FW_SOURCE_DIR) + "/tests/board/keys/" + name; }

inline const ui::RsaKey &BoardKey() {
  static const ui::RsaKey key = ui::RsaKey::Load(TestKeyPath("board-key.pem"));
  return key;
}

inline const ui::RsaKey &OtherKey() {
  static const ui::RsaKey key = ui::RsaKey::Load(TestKeyPath("other-key.pem"));
  return key;
}

// A default board with the test key, or one with another tag (none: no tag).
inline std::unique_ptr<pb::Board> MakeBoard(const std::optional<pb::BiosTag> &tag = pb::BiosTag{},
                                            uint32_t tagOffset = pb::kTagWindowOffset + 0x100) {
  pb::BoardSettings settings;
  settings.tag = tag;
  settings.tagOffset = tagOffset;
  settings.key = BoardKey();
  return pb::Board::Create(settings);
}

// A directory of its own for the running test: test processes of several
// builds may run at the same time.
inline std::filesystem::path ScratchDir(const std::string &tag) {
  const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = tag + "-" + test->test_suite_name() + "-" + test->name() + "-" + std::to_string(getpid());
  for (char &c : name)
    if (c == '/') c = '_';
  return std::filesystem::path(::testing::TempDir()) / name;
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = MakeBoard();
    platform = std::make_unique<platform::Platform>();
    board->Attach(*platform);
  }
  void TearDown() override { EndBoot(); }

  void EndBoot() {
    if (platform != nullptr) {
      for (void *buffer : pool_) platform->Memory().Free(buffer);
    }
    pool_.clear();
    platform.reset();
  }

  // A new boot (one platform at a time) with next attached.
  void Reboot(pb::Board &next) {
    EndBoot();
    platform = std::make_unique<platform::Platform>();
    next.Attach(*platform);
  }

  // Zeroed runtime-services pool memory.
  uint8_t *Allocate(size_t size) {
    void *buffer = nullptr;
    EXPECT_EQ(platform->Memory().Allocate(EfiRuntimeServicesData, size, &buffer, "test"), EFI_SUCCESS);
    std::memset(buffer, 0, size);
    pool_.push_back(buffer);
    return static_cast<uint8_t *>(buffer);
  }

  // A software SMI as the driver raises it: the command byte to port 0xB2
  // with the buffer's address in EBX:ECX.
  void Smi(uint8_t command, const void *buffer) {
    SEAM_REGISTERS regs{};
    const uint64_t address = reinterpret_cast<uint64_t>(buffer);
    regs.Ebx = static_cast<uint32_t>(address);
    regs.Ecx = static_cast<uint32_t>(address >> 32);
    platform->Io().Write(0xB2, 1, command, &regs);
  }

  uint8_t PortRead(uint16_t port) { return static_cast<uint8_t>(platform->Io().Read(port, 1)); }
  void PortWrite(uint16_t port, uint8_t value) { platform->Io().Write(port, 1, value, nullptr); }

  std::unique_ptr<pb::Board> board;
  std::unique_ptr<platform::Platform> platform;

 private:
  std::vector<void *> pool_;
};

}  // namespace boardtest
