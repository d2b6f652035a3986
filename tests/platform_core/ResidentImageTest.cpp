// A resident image: loaded once, started in boot after boot, each start with
// the module state of a fresh copy, whatever the boot before left in it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "ProbeFixture.h"
#include "platform/core/ResidentImage.h"

namespace platform_core_test {
namespace {

using platform::Platform;
using platform::ResidentImage;

std::unique_ptr<ResidentImage> OpenProbe() {
  std::string error;
  auto image = ResidentImage::Open(Platform::DriverPath("ProbeDriver"), error);
  EXPECT_NE(image, nullptr) << error;
  return image;
}

TEST(ResidentImageTest, EveryStartHasTheModuleStateOfAFreshCopy) {
  auto image = OpenProbe();
  ASSERT_NE(image, nullptr);
  EXPECT_GT(image->StateBytes(), 0u);
  for (int boot = 0; boot < 3; ++boot) {
    SCOPED_TRACE(boot);
    Platform p;
    const auto driver = image->Start(p);
    ASSERT_TRUE(driver.started) << driver.error;
    ASSERT_EQ(driver.entryStatus, EFI_SUCCESS);
    PROBE_PROTOCOL *probe = LocateProbe(p);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->EntryCounter, 0u);
    EXPECT_EQ(probe->StepsAfterEnd, 0u);
    UINT32 value = 0;
    ASSERT_TRUE(p.Call([&] { value = probe->Bump(); }));
    ASSERT_TRUE(p.Call([&] { value = probe->Bump(); }));
    EXPECT_EQ(value, 2u);
    // State the next boot must not see: the counter, a field of the
    // protocol structure the image holds, and a buffer left allocated.
    probe->StepsAfterEnd = 9;
    void *buffer = nullptr;
    ASSERT_TRUE(p.Call([&] { probe->Allocate(16, &buffer); }));
    ASSERT_NE(p.Memory().Find(buffer), nullptr);
    EXPECT_EQ(p.Memory().Find(buffer)->owner, "ProbeDriver");
  }
}

// A boot that ended inside the image (a halt) leaves nothing behind either.
TEST(ResidentImageTest, ABootThatEndedInsideTheImageLeavesNothingBehind) {
  auto image = OpenProbe();
  ASSERT_NE(image, nullptr);
  {
    Platform p;
    ASSERT_TRUE(image->Start(p).started);
    PROBE_PROTOCOL *probe = LocateProbe(p);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(p.Call([&] { probe->Bump(); }));
    EXPECT_FALSE(p.Call([&] { probe->Halt(); }));
    EXPECT_TRUE(p.Ended());
  }
  Platform p;
  ASSERT_TRUE(image->Start(p).started);
  PROBE_PROTOCOL *probe = LocateProbe(p);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->EntryCounter, 0u);
  UINT32 value = 0;
  ASSERT_TRUE(p.Call([&] { value = probe->Bump(); }));
  EXPECT_EQ(value, 1u);
}

TEST(ResidentImageTest, AnImageAlreadyLoadedInTheProcessIsRefused) {
  const std::string path = Platform::DriverPath("ProbeDriver");
  void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr) << dlerror();
  std::string error;
  EXPECT_EQ(ResidentImage::Open(path, error), nullptr);
  EXPECT_NE(error.find("already loaded"), std::string::npos) << error;
  dlclose(dl);
}

TEST(ResidentImageTest, AMissingFileOrAnEfiImageIsRefused) {
  std::string error;
  EXPECT_EQ(ResidentImage::Open("/nonexistent/Driver.so", error), nullptr);
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
  if (!FW_RUN_EFI_IMAGES) GTEST_SKIP() << "no .efi build configured, or a sanitizer build";
  error.clear();
  const std::string efi = Platform::DriverPath("Warden", platform::DriverFormat::Efi);
  EXPECT_EQ(ResidentImage::Open(efi, error), nullptr);
  EXPECT_NE(error.find(".efi image"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform_core_test
