/*
 * Builds and tears down the simulated boot that each service test runs in, and wraps the calls the
 * tests make on it. Boot creates the platform, puts the SMM services behind their port, optionally
 * adds the BIOS region, then loads the driver and locates its protocol. Validate and Update pass
 * through the application object and turn a boot that ended into a test failure. The allocation
 * helpers pick the driver's buffers out of the platform's pool by owner name, so they need a live
 * platform.
 */
#include "ServiceFixture.h"

#include <algorithm>

namespace fwtest {

const std::vector<uint8_t> &SmallImage() {
  // A function-local static is built on the first call and lives until the process ends, so
  // pointers into it stay valid across reboots.
  static const std::vector<uint8_t> image = fixtures::UpdateImageBuilder::Small();
  return image;
}

const std::vector<uint8_t> &LargeImage() {
  static const std::vector<uint8_t> image = fixtures::UpdateImageBuilder::Large();
  return image;
}

namespace {

// The verdicts are the test's, so any key serves; one is made per process.
const platform::updateimage::RsaKey &SmmKey() {
  static const platform::updateimage::RsaKey key = platform::updateimage::RsaKey::Generate().PublicOnly();
  return key;
}

}  // namespace

void ServiceTest::Boot(bool withBiosTag) {
  platform_ = std::make_unique<platform::Platform>();
  smm_ = std::make_unique<platform::board::SmmFlashServices>(SmmKey());
  smm_->Connect(&platform_->Phys(), &platform_->Time());
  smm_->AnswerVerifications(OFBD_VERIFY_PASSED);
  platform_->Io().Claim(platform::board::SmmFlashServices::kPort, 1, smm_.get());
  if (withBiosTag) bios_ = std::make_unique<BiosRegionDouble>(*platform_);
  driver_ = platform_->LoadDriver(platform::Platform::DriverPath("Flashwright"));
  // An ASSERT leaves only Boot. In SetUp, googletest then skips the test body, but a test that
  // calls Reboot itself carries on.
  ASSERT_TRUE(driver_.started);
  ASSERT_EQ(driver_.entryStatus, EFI_SUCCESS);
  app_ = std::make_unique<platform::UpdateApplication>(*platform_);
  ASSERT_TRUE(app_->Locate());
}

void ServiceTest::TearDown() {
  // The guard lets this run when no platform exists. The fault list belongs to the platform, so it
  // is read before the resets.
  if (platform_) {
    const auto &faults = platform_->Memory().Faults();
    EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
  }
  app_.reset();
  // The platform goes before smm_, because its port claim was given a raw pointer to that object.
  platform_.reset();
  bios_.reset();
  smm_.reset();
}

void ServiceTest::Reboot(bool withBiosTag) {
  TearDown();
  Boot(withBiosTag);
}

uint32_t ServiceTest::Validate(const void *image, uint32_t flags, UPDATE_PROGRESS_CALLBACK callback) {
  auto result = app_->Validate(image, callback, flags);
  EXPECT_TRUE(result.has_value()) << "the boot ended during Validate";
  // No test expects this value, so the caller's own status check fails too.
  return result.value_or(0xDEADBEEF);
}

uint32_t ServiceTest::Update(const void *image, uint32_t flags, UPDATE_PROGRESS_CALLBACK callback) {
  auto result = app_->Update(image, callback, flags);
  EXPECT_TRUE(result.has_value()) << "the boot ended during Update";
  return result.value_or(0xDEADBEEF);
}

std::vector<platform::Allocation> ServiceTest::DriverAllocations() const {
  std::vector<platform::Allocation> out;
  // rfind with position 0 can match only at the start, so this is a prefix test on the owner's
  // name.
  for (const auto &a : platform_->Memory().Live())
    if (a.owner.rfind("Flashwright", 0) == 0) out.push_back(a);
  return out;
}

void ServiceTest::ExpectOnlyOfbdBuffersLive() const {
  auto live = DriverAllocations();
  if (live.empty()) return;  // no set-up has obtained them yet
  ASSERT_EQ(live.size(), 2u) << platform_->Memory().LeakReport();
  std::vector<size_t> sizes{live[0].size, live[1].size};
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{OFBD_BUFFER_SIZE, OFBD_TRANSFER_SIZE}));
  for (const auto &a : live) EXPECT_EQ(a.type, EfiRuntimeServicesData);
}

uint8_t *ServiceTest::OfbdBuffer() const {
  // The size is enough to identify it: the driver's other buffers have different sizes.
  for (const auto &a : DriverAllocations())
    if (a.size == OFBD_BUFFER_SIZE) return static_cast<uint8_t *>(a.address);
  return nullptr;
}

}  // namespace fwtest
