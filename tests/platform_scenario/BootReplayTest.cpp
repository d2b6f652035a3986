// The boot replay reports what Warden did with a long path: the deferred
// entry it made is read back whole and the request is said to be listed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/scenario/BootReplay.h"
#include "support/TempDir.h"

namespace warden_dispatch {
namespace {

using platform::dxe::ObservedOrigin;

class LongPathReplay : public ::testing::Test {
 protected:
  LongPathReplay() { std::ofstream(dir / "app.efi", std::ios::binary) << "MZ-not-much-more"; }

  // PciRoot(0x0)/Pci(0x1F,0x2)/ then vendor nodes to about `bytes`, then a file.
  static std::string PathText(size_t bytes) {
    std::string text = "PciRoot(0x0)/Pci(0x1F,0x2)";
    for (size_t left = bytes; left >= 0x8000; left -= 0x8000)
      text += "/HardwarePath(0x80," + std::string(2 * (0x8000 - 4), 'C') + ")";
    return text + "/\\\\app.efi";
  }

  platform::dxe::ReplayResult Run(const std::string &path) {
    std::string text = "{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"request-image\", \"path\": \"" + path +
                       "\", \"file\": \"app.efi\"},\n{\"step\": \"deferred-list\"}]}";
    auto load = platform::dxe::ParseScenario(text, "s.json", dir.string());
    EXPECT_TRUE(load.scenario.has_value()) << load.error.substr(0, 300);
    if (!load.scenario) return {};
    scenario = std::move(*load.scenario);
    return platform::dxe::Replay(scenario);
  }

  fwtest::TempDir temp{"fwsim-replay"};
  std::filesystem::path dir{temp.path};
  platform::dxe::Scenario scenario;
};

TEST_F(LongPathReplay, ALongDeferredPathIsListedAndReadBack) {
  for (size_t bytes : {size_t{0}, size_t{160} << 10}) {
    SCOPED_TRACE(bytes);
    auto r = Run(PathText(bytes));
    ASSERT_EQ(r.steps.size(), 3u);
    ASSERT_TRUE(r.setupError.empty()) << r.setupError;
    const auto &request = r.steps[1];
    EXPECT_EQ(request.status, EFI_ACCESS_DENIED);
    EXPECT_EQ(request.origin, ObservedOrigin::Deferred) << platform::dxe::ObservedOriginText(request.origin);
    ASSERT_TRUE(request.listIndex.has_value());
    EXPECT_EQ(*request.listIndex, 0u);
    EXPECT_TRUE(request.note.empty()) << request.note;
    const auto &list = r.steps[2];
    ASSERT_EQ(list.deferred.size(), 1u);
    EXPECT_EQ(list.deferred[0].path, platform::dxe::FormatDevicePath(scenario.steps[1].path));
    EXPECT_GE(list.deferred[0].path.size(), 2 * bytes);
  }
}

}  // namespace
}  // namespace warden_dispatch
