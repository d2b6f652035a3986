// The image loader: fresh module state per boot, the image handle, entry
// status, and loading errors.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "CoreTestSupport.h"
#include "ProbeFixture.h"
#include "support/CaseName.h"
#include "support/TempDir.h"
#include "uefi/LoadedImage.h"

namespace platform_core_test {
namespace {

using fwtest::PrintTo;

using platform::Platform;

// Boots simulated platforms, starts driver images in them and checks what comes back: the started
// flag, the entry status, the image handle and the error text. A test builds a Platform, hands it
// a path from DriverPath, then reaches into the running image through the probe protocol, whose
// functions are called inside Platform::Call. Platforms are scoped tightly because a second one
// cannot be constructed while the first is alive. The driver format tests work on process-wide
// state, the environment and SetDriverFormat, so ScopedEnv and TearDown put it back. The resident
// image tests pass in a dlopen handle that stays the caller's.
TEST(LoaderTest, EverySimulatedBootStartsWithFreshModuleState) {
  // The Platform is destroyed at the end of each pass, which lets the next pass construct another.
  // A boot leaves the counter at 2, so state carried over would make the next boot's first Bump
  // return 3 instead of 1.
  for (int boot = 0; boot < 3; ++boot) {
    Platform p;
    const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
    ASSERT_TRUE(driver.started) << driver.error;
    PROBE_PROTOCOL *probe = LocateProbe(p);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->EntryCounter, 0u) << "boot " << boot;
    UINT32 value = 0;
    ASSERT_TRUE(p.Call([&] { value = probe->Bump(); }));
    EXPECT_EQ(value, 1u) << "boot " << boot;
    // The second Bump shows that the counter does move within a boot, so the 1 above comes from a
    // reset and not from a constant.
    ASSERT_TRUE(p.Call([&] { value = probe->Bump(); }));
    EXPECT_EQ(value, 2u);
  }
}

TEST(LoaderTest, TwoLoadsInOneBootAreIndependentCopies) {
  Platform p;
  const auto first = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
  const auto second = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
  ASSERT_TRUE(first.started && second.started);
  std::vector<EFI_HANDLE> handles = p.Protocols().HandlesWith(gProbeProtocolGuid);
  ASSERT_EQ(handles.size(), 2u);
  PROBE_PROTOCOL *a = nullptr;
  PROBE_PROTOCOL *b = nullptr;
  ASSERT_EQ(p.Protocols().Handle(handles[0], gProbeProtocolGuid, reinterpret_cast<void **>(&a)), EFI_SUCCESS);
  ASSERT_EQ(p.Protocols().Handle(handles[1], gProbeProtocolGuid, reinterpret_cast<void **>(&b)), EFI_SUCCESS);
  ASSERT_NE(a, b);
  UINT32 va = 0, vb = 0;
  ASSERT_TRUE(p.Call([&] {
    a->Bump();
    a->Bump();
    va = a->Bump();
    vb = b->Bump();
  }));
  EXPECT_EQ(va, 3u);
  EXPECT_EQ(vb, 1u);
}

TEST(LoaderTest, ImageHandleCarriesLoadedImageProtocol) {
  Platform p;
  const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
  ASSERT_TRUE(driver.started) << driver.error;
  // The name is the file name without directory and extension. The pool tests use this string as
  // the owner of the image's allocations.
  EXPECT_EQ(driver.name, "ProbeDriver");
  void *iface = nullptr;
  ASSERT_EQ(p.BootServices()->HandleProtocol(driver.imageHandle, &gEfiLoadedImageProtocolGuid, &iface), EFI_SUCCESS);
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
  EXPECT_EQ(loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(loaded->SystemTable, p.SystemTable());
  EXPECT_EQ(loaded->ImageCodeType, EfiBootServicesCode);
  ASSERT_NE(loaded->ImageBase, nullptr);
  // The probe's protocol functions are code of this image.
  const auto base = reinterpret_cast<uintptr_t>(loaded->ImageBase);
  const auto bump = reinterpret_cast<uintptr_t>(LocateProbe(p)->Bump);
  // The image covers base up to, but not including, base + ImageSize. With a base of 0x1000 and a
  // size of 0x200 the last address accepted would be 0x11FF.
  EXPECT_GE(bump, base);
  EXPECT_LT(bump, base + loaded->ImageSize);
  ASSERT_NE(loaded->FilePath, nullptr);
  EXPECT_EQ(loaded->FilePath->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(loaded->FilePath->SubType, MEDIA_FILEPATH_DP);
}

// The entry glue runs the library constructors before the driver's entry:
// the driver sees its own image handle, the platform's tables and the HOB list
// the platform sealed and published before the first image started.
TEST(LoaderTest, EntryGlueHandsTheDriverItsHandleTablesAndHobList) {
  Platform p;
  const uint8_t data[3] = {1, 2, 3};
  // The HOB has to be added before LoadDriver, because the list is already sealed when the first
  // image starts.
  p.Hobs().AddGuid(kGuidA, data, sizeof data);
  const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
  ASSERT_TRUE(driver.started) << driver.error;
  PROBE_PROTOCOL *probe = LocateProbe(p);
  ASSERT_NE(probe, nullptr);
  EFI_HANDLE image = nullptr;
  EFI_SYSTEM_TABLE *st = nullptr;
  EFI_BOOT_SERVICES *bs = nullptr;
  EFI_RUNTIME_SERVICES *rt = nullptr;
  void *hobs = nullptr;
  // EntryGlobals returns its five values through out pointers. The locals start as null, so a
  // value left unwritten fails the comparisons below.
  ASSERT_TRUE(p.Call([&] { probe->EntryGlobals(&image, &st, &bs, &rt, &hobs); }));
  // The handle is checked by two routes, the field in the protocol and the value from
  // EntryGlobals. Both must be the handle that LoadDriver returned.
  EXPECT_EQ(probe->EntryImageHandle, driver.imageHandle);
  EXPECT_EQ(image, driver.imageHandle);
  EXPECT_EQ(st, p.SystemTable());
  EXPECT_EQ(bs, p.BootServices());
  EXPECT_EQ(rt, p.RuntimeServices());
  ASSERT_NE(hobs, nullptr);
  EXPECT_EQ(hobs, p.FindConfigurationTable(gEfiHobListGuid));
  // A HOB list begins with its handoff entry, so this type shows that the pointer is the head of
  // the list and not the GUID entry added above.
  EXPECT_EQ(static_cast<const EFI_HOB_GENERIC_HEADER *>(hobs)->HobType, EFI_HOB_TYPE_HANDOFF);
}

TEST(LoaderTest, EntryStatusIsRecorded) {
  Platform p;
  // The action must be stored before LoadDriver, since the entry has already run when that
  // returns.
  SetProbeEntry(p, PROBE_ENTRY_FAIL);
  const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
  // A driver whose entry ran and returned an error still counts as started. The flag says that the
  // entry was reached, and entryStatus says how it ended.
  EXPECT_TRUE(driver.started);
  EXPECT_EQ(driver.entryStatus, EFI_DEVICE_ERROR);
  // The failed image keeps its record, with the same status as the returned value.
  ASSERT_EQ(p.Images().size(), 1u);
  EXPECT_EQ(p.Images()[0].entryStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(LocateProbe(p), nullptr);
}

TEST(LoaderTest, MissingImageIsALoadError) {
  Platform p;
  const auto driver = p.LoadDriver("/nonexistent/NoSuchDriver.so");
  EXPECT_FALSE(driver.started);
  // No entry ran here, so this status comes from the loader and not from a driver. The null handle
  // and the false started flag tell the two apart.
  EXPECT_EQ(driver.entryStatus, EFI_LOAD_ERROR);
  EXPECT_EQ(driver.imageHandle, nullptr);
  EXPECT_NE(driver.error.find("NoSuchDriver"), std::string::npos);
}

// The file is read bounded: a directory or a file longer than any image is
// refused before anything of it is loaded, and the error says which.
TEST(LoaderTest, ADirectoryIsALoadErrorThatSaysSo) {
  Platform p;
  const auto driver = p.LoadDriver("/tmp");
  EXPECT_FALSE(driver.started);
  EXPECT_EQ(driver.entryStatus, EFI_LOAD_ERROR);
  EXPECT_NE(driver.error.find("/tmp: is a directory"), std::string::npos) << driver.error;
}

TEST(LoaderTest, AFileLongerThanAnyImageIsRefusedUnread) {
  fwtest::TempDir dir("loader-long");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = dir.Write("Huge.so", "");
  std::filesystem::resize_file(path, (uintmax_t{256} << 20) + 1);  // sparse: nothing is written
  Platform p;
  const auto driver = p.LoadDriver(path);
  EXPECT_FALSE(driver.started);
  EXPECT_EQ(driver.entryStatus, EFI_LOAD_ERROR);
  EXPECT_NE(driver.error.find("longer than 0x10000000 bytes"), std::string::npos) << driver.error;
}

TEST(LoaderTest, NotAnImageIsALoadError) {
  Platform p;
  // This file exists and can be opened, but it holds the command line of the process. Loading must
  // therefore fail on the content, unlike the missing file above.
  const auto driver = p.LoadDriver("/proc/self/cmdline");
  EXPECT_FALSE(driver.started);
  EXPECT_EQ(driver.entryStatus, EFI_LOAD_ERROR);
  EXPECT_FALSE(driver.error.empty());
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive this object. The tests pass string
  // literals.
  const char *name_;
  std::optional<std::string> old_;
};

TEST(LoaderTest, DriverPathHonoursTheEnvironment) {
  // The calls without a format argument depend on this variable. A value of efi inherited from the
  // shell would turn the expected .so into .efi.
  const ScopedEnv format("FWSIM_DRIVER_FORMAT", nullptr);
  {
    // The inner block ends this override before the variable is unset for the default directory
    // checks.
    const ScopedEnv dir("FWSIM_DRIVER_DIR", "/some/dir");
    EXPECT_EQ(Platform::DriverPath("Warden"), "/some/dir/Warden.so");
    EXPECT_EQ(Platform::DriverPath("Warden", platform::DriverFormat::Efi), "/some/dir/Warden.efi");
  }
  const ScopedEnv dir("FWSIM_DRIVER_DIR", nullptr);
  // The directory of the host build is not fixed, so the test compares just the tail of the path.
  EXPECT_NE(Platform::DriverPath("Warden").find("/drivers/Warden.so"), std::string::npos);
  EXPECT_EQ(Platform::DriverPath("Warden", platform::DriverFormat::Efi), std::string(FW_EFI_DIR) + "/Warden.efi");
}

struct FormatCase {
  std::string name;
  const char *environment;                         // FWSIM_DRIVER_FORMAT, nullptr: unset
  std::optional<platform::DriverFormat> chosen;    // SetDriverFormat (fwsim --driver)
  std::optional<platform::DriverFormat> expected;  // nullopt: refused
};

class DriverFormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  // The chosen format is static and outlives the test. Without this reset a row that picks Efi
  // would also decide the format for later tests.
  void TearDown() override { Platform::SetDriverFormat(std::nullopt); }
};

TEST_P(DriverFormatTest, ChoosesTheBuildDriverPathNames) {
  const FormatCase &c = GetParam();
  const ScopedEnv format("FWSIM_DRIVER_FORMAT", c.environment);
  const ScopedEnv dir("FWSIM_DRIVER_DIR", "/d");
  Platform::SetDriverFormat(c.chosen);
  // A bad value is refused when the format is read, not when it is set. Both readers must throw,
  // so DriverPath cannot quietly fall back to a default.
  if (!c.expected) {
    EXPECT_THROW(Platform::SelectedDriverFormat(), std::invalid_argument);
    EXPECT_THROW(Platform::DriverPath("Flashwright"), std::invalid_argument);
    return;
  }
  EXPECT_EQ(Platform::SelectedDriverFormat(), *c.expected);
  EXPECT_EQ(Platform::DriverPath("Flashwright"),
            *c.expected == platform::DriverFormat::Efi ? "/d/Flashwright.efi" : "/d/Flashwright.so");
}

using platform::DriverFormat;
// Matching is case-sensitive: efi is accepted and EFI is refused. The bogus row passes because an
// explicit choice keeps the environment value from mattering.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverFormatTest,
    ::testing::Values(FormatCase{"UnsetIsHost", nullptr, std::nullopt, DriverFormat::Host},
                      FormatCase{"EmptyIsHost", "", std::nullopt, DriverFormat::Host},
                      FormatCase{"Host", "host", std::nullopt, DriverFormat::Host},
                      FormatCase{"Efi", "efi", std::nullopt, DriverFormat::Efi},
                      FormatCase{"OptionOverEnvironment", "host", DriverFormat::Efi, DriverFormat::Efi},
                      FormatCase{"OptionOverABadEnvironment", "bogus", DriverFormat::Host, DriverFormat::Host},
                      FormatCase{"UpperCaseIsRefused", "EFI", std::nullopt, std::nullopt},
                      FormatCase{"UnknownIsRefused", "pe", std::nullopt, std::nullopt}),
    fwtest::CaseName());

TEST(LoaderTest, TheFileNotItsNameSaysWhichBuildItIs) {
  if (!FW_RUN_EFI_IMAGES) GTEST_SKIP() << "no .efi build configured, or a sanitizer build";
  // A .efi image under a host-style name still goes to the PE loader.
  const fwtest::TempDir dir("loader-format");
  ASSERT_FALSE(dir.path.empty());
  const std::string copy = dir.path + "/Flashwright.so";
  std::filesystem::copy_file(Platform::DriverPath("Flashwright", DriverFormat::Efi), copy,
                             std::filesystem::copy_options::overwrite_existing);
  {
    Platform p;
    const auto driver = p.LoadDriver(copy);
    ASSERT_TRUE(driver.started) << driver.error;
    EXPECT_EQ(driver.entryStatus, EFI_SUCCESS);
    EXPECT_NE(p.Traps(), nullptr);
  }
  Platform p;
  ASSERT_TRUE(p.LoadDriver(Platform::DriverPath("ProbeDriver", DriverFormat::Host)).started);
  EXPECT_EQ(p.Traps(), nullptr) << "a host image opens no trap session";
}

TEST(LoaderTest, OnlyOnePlatformAtATime) {
  Platform p;
  EXPECT_THROW(Platform second, std::logic_error);
  // The refused construction must not replace or clear the registered current platform.
  EXPECT_EQ(&Platform::Current(), &p);
}

TEST_F(ProbeTest, PoolAllocationsAreOwnedByTheCallingImage) {
  void *buffer = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  // Running inside Call enters the driver, so the allocation is charged to ProbeDriver although
  // the test started it.
  ASSERT_TRUE(P().Call([&] { status = probe_->Allocate(40, &buffer); }));
  ASSERT_EQ(status, EFI_SUCCESS);
  const platform::Allocation *a = P().Memory().Find(buffer);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->owner, "ProbeDriver");
  EXPECT_EQ(a->size, 40u);
  EXPECT_EQ(a->type, EfiBootServicesData);
  EXPECT_EQ(P().Memory().LiveOwnedBy("ProbeDriver").size(), 1u);

  void *hostBuffer = nullptr;
  // The same service called straight from the test is charged to the platform. This buffer is
  // still live when the driver's list is checked for being empty.
  ASSERT_EQ(P().BootServices()->AllocatePool(EfiBootServicesData, 8, &hostBuffer), EFI_SUCCESS);
  EXPECT_EQ(P().Memory().Find(hostBuffer)->owner, "platform");

  ASSERT_TRUE(P().Call([&] { status = probe_->Free(buffer); }));
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_TRUE(P().Memory().LiveOwnedBy("ProbeDriver").empty());
  EXPECT_EQ(P().BootServices()->FreePool(hostBuffer), EFI_SUCCESS);
}

// A resident image (one copy the caller keeps open across boots) is started
// like a loaded one: its record charges its allocations to it. The platform
// neither copies it (module state goes on from boot to boot) nor closes it.
TEST(LoaderTest, ResidentImageIsStartedWithoutACopyAndStaysOpen) {
  const std::string path = Platform::DriverPath("ProbeDriver");
  void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr) << dlerror();
  // The boot number is also the expected counter value: 1 in the first boot and 2 in the second. A
  // fresh copy would return 1 both times.
  for (UINT32 boot = 1; boot <= 2; ++boot) {
    Platform p;
    const auto driver = p.StartResidentImage(path, dl);
    ASSERT_TRUE(driver.started) << driver.error;
    EXPECT_EQ(driver.entryStatus, EFI_SUCCESS);
    EXPECT_EQ(driver.name, "ProbeDriver");
    ASSERT_EQ(p.Images().size(), 1u);
    EXPECT_EQ(p.Images()[0].handle, driver.imageHandle);
    PROBE_PROTOCOL *probe = LocateProbe(p);
    ASSERT_NE(probe, nullptr);
    UINT32 value = 0;
    ASSERT_TRUE(p.Call([&] { value = probe->Bump(); }));
    EXPECT_EQ(value, boot) << "the same copy runs in every boot";
    void *buffer = nullptr;
    EFI_STATUS status = EFI_NOT_STARTED;
    ASSERT_TRUE(p.Call([&] { status = probe->Allocate(24, &buffer); }));
    ASSERT_EQ(status, EFI_SUCCESS);
    ASSERT_NE(p.Memory().Find(buffer), nullptr);
    EXPECT_EQ(p.Memory().Find(buffer)->owner, "ProbeDriver");
    ASSERT_TRUE(p.Call([&] { status = probe->Free(buffer); }));
  }
  // RTLD_NOLOAD returns a handle only if the library is already in memory, so it tests for
  // presence without loading. A successful call adds a reference, which needs its own dlclose
  // besides the one for dl.
  void *still = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << "the platform closed the caller's image";
  if (still != nullptr) dlclose(still);
  dlclose(dl);
}

TEST(LoaderTest, ResidentImageWithoutAHandleIsALoadError) {
  Platform p;
  const auto driver = p.StartResidentImage(Platform::DriverPath("ProbeDriver"), nullptr);
  EXPECT_FALSE(driver.started);
  EXPECT_EQ(driver.entryStatus, EFI_LOAD_ERROR);
  // A refused start leaves no image record, whereas a driver whose entry fails does leave one.
  EXPECT_TRUE(p.Images().empty());
}

}  // namespace
}  // namespace platform_core_test
