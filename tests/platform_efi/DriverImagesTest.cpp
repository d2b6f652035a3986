// The shipped .efi images in the model: each loads at two different bases
// and behaves the same, and the same as the host build of the same sources.
// Flashwright runs a whole update; Warden starts and installs its protocols.
#include <algorithm>
#include <map>
#include <tuple>

#include "EfiFixture.h"
#include "uefi/LoadedImage.h"
#include "update_e2e/E2eFixture.h"

namespace efitest {
namespace {

// Boots the two driver images at a low base, at a high base and once as the host build, then
// compares what each boot showed. RunFlashwright reduces one whole update to an UpdateRun, and
// InstalledProtocols reduces the protocol database to sorted text, so results from separate boots
// can be compared as plain values. Each boot gets its own Platform, and the runs share no board or
// clock. Image bases are checked on their own and never compared between runs.
std::string HostPath(const std::string &name) {
  return platform::Platform::DriverPath(name, platform::DriverFormat::Host);
}

constexpr uint64_t kBaseA = 0x10000000;         // below 4 GiB
constexpr uint64_t kBaseB = 0x5D0000000000ull;  // far above it

// What one boot showed, with addresses left out (pool addresses differ).
struct UpdateRun {
  bool started = false;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  // Empty means the call was not made: both stay empty when the protocol is not found, and update
  // also when Validate did not return UPDATE_OK.
  std::optional<uint32_t> validate, update;
  std::string validateText, updateText;
  // Write flag, port, width, value and whether registers came along, in bus order. The register
  // contents themselves are not kept.
  std::vector<std::tuple<bool, uint16_t, uint8_t, uint32_t, bool>> ports;
  uint64_t blocksWritten = 0, blocksRefused = 0;
  std::vector<uint8_t> flash;
  uint64_t elapsedNs = 0;
  uintptr_t imageBase = 0;
  size_t imageSize = 0;
};

UpdateRun RunFlashwright(std::optional<uint64_t> efiBase) {
  UpdateRun out;
  auto board = e2e::MakeBoard();
  platform::Platform p;
  board->Attach(p);
  const uint64_t startNs = p.Time().NowNs();
  const platform::LoadedDriver d =
      efiBase ? p.LoadDriver(EfiPath("Flashwright"), {*efiBase}) : p.LoadDriver(HostPath("Flashwright"));
  out.started = d.started;
  out.entryStatus = d.entryStatus;
  EXPECT_TRUE(d.started) << d.error;
  if (!d.started) return out;
  void *iface = nullptr;
  EXPECT_EQ(p.BootServices()->HandleProtocol(d.imageHandle, &gEfiLoadedImageProtocolGuid, &iface), EFI_SUCCESS);
  if (iface != nullptr) {
    out.imageBase = reinterpret_cast<uintptr_t>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface)->ImageBase);
    out.imageSize = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface)->ImageSize;
  }
  platform::UpdateApplication app(p);
  EXPECT_TRUE(app.Locate());
  if (app.Protocol() == nullptr) return out;
  app.SetCallerRevision(0x0202);
  out.validate = app.Validate(e2e::SmallImage().data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE);
  out.validateText = app.StatusText();
  if (out.validate == UPDATE_OK) {
    out.update = app.Update(e2e::SmallImage().data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE);
    out.updateText = app.StatusText();
  }
  for (const platform::PortAccess &a : p.Io().Log())
    out.ports.emplace_back(a.write, a.port, a.width, a.value, a.hasRegisters);
  out.blocksWritten = board->Service().BlocksWritten();
  out.blocksRefused = board->Service().BlocksRefused();
  out.flash = board->Flash().Contents();
  out.elapsedNs = p.Time().NowNs() - startNs;
  return out;
}

class FlashwrightEfiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FW_RUN_EFI_IMAGES) GTEST_SKIP() << "no .efi build configured, or a sanitizer build";
  }
};

TEST_F(FlashwrightEfiTest, UpdatesTheBoardAtTwoBasesAlikeAndLikeTheHostBuild) {
  const UpdateRun a = RunFlashwright(kBaseA);
  const UpdateRun b = RunFlashwright(kBaseB);
  const UpdateRun host = RunFlashwright(std::nullopt);
  ASSERT_TRUE(a.started && b.started && host.started);
  EXPECT_EQ(a.imageBase, kBaseA);
  EXPECT_EQ(b.imageBase, kBaseB);
  EXPECT_NE(a.imageBase, test_support::PeImageBuilder::kLinkedBase);
  EXPECT_GT(a.imageSize, 0u);
  EXPECT_EQ(a.imageSize, b.imageSize);
  for (const UpdateRun *run : {&a, &b}) {
    EXPECT_EQ(run->entryStatus, EFI_SUCCESS);
    EXPECT_EQ(run->validate, std::optional<uint32_t>(UPDATE_OK)) << run->validateText;
    EXPECT_EQ(run->update, std::optional<uint32_t>(UPDATE_OK)) << run->updateText;
    EXPECT_EQ(run->blocksWritten, 189u);
    EXPECT_EQ(run->blocksRefused, 0u);
  }
  EXPECT_EQ(a.ports, b.ports);
  EXPECT_TRUE(a.flash == b.flash);
  EXPECT_EQ(a.elapsedNs, b.elapsedNs);
  // The same sources built for the host do the same.
  EXPECT_EQ(a.validate, host.validate);
  EXPECT_EQ(a.update, host.update);
  EXPECT_EQ(a.validateText, host.validateText);
  EXPECT_EQ(a.updateText, host.updateText);
  EXPECT_EQ(a.ports, host.ports);
  EXPECT_EQ(a.blocksWritten, host.blocksWritten);
  EXPECT_TRUE(a.flash == host.flash);
  EXPECT_EQ(a.elapsedNs, host.elapsedNs);
}

// Protocols of the handles a boot's drivers created, by GUID text.
std::vector<std::string> InstalledProtocols(platform::Platform &p, EFI_HANDLE exceptImage) {
  std::vector<std::string> out;
  for (EFI_HANDLE h : p.Protocols().LiveHandles()) {
    // The platform's own handle is there whatever driver is loaded, so it says nothing about the
    // driver.
    if (h == p.PlatformHandle()) continue;
    for (const EFI_GUID &g : p.Protocols().ProtocolsOn(h)) {
      char text[40];
      std::snprintf(text, sizeof text, "%08X-%04X-%04X", g.Data1, g.Data2, g.Data3);
      // Handle values differ between boots, so protocols on the image's own handle are marked by a
      // prefix instead.
      out.push_back(std::string(h == exceptImage ? "image:" : "") + text);
    }
  }
  // Sorting removes the order of handles from the comparison. Duplicates stay, so the number of
  // installs counts too.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FlashwrightEfiTest, WardenStartsAtTwoBasesAndInstallsWhatTheHostBuildDoes) {
  std::vector<std::vector<std::string>> seen;
  for (std::optional<uint64_t> base :
       {std::optional<uint64_t>(kBaseA), std::optional<uint64_t>(kBaseB), std::optional<uint64_t>()}) {
    platform::Platform p;
    const platform::LoadedDriver d = base ? p.LoadDriver(EfiPath("Warden"), {*base}) : p.LoadDriver(HostPath("Warden"));
    ASSERT_TRUE(d.started) << d.error;
    EXPECT_EQ(d.entryStatus, EFI_SUCCESS);
    seen.push_back(InstalledProtocols(p, d.imageHandle));
  }
  EXPECT_FALSE(seen[0].empty());
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
}

}  // namespace
}  // namespace efitest
