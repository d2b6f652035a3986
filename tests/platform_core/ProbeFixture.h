// A platform with the probe driver loaded, for tests that run code inside a
// driver image.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/drivers/probe/ProbeProtocol.h"
#include "platform/core/Platform.h"

namespace platform_core_test {

// Loads the probe driver and finds its protocol, so that tests can call into a running image.
inline PROBE_PROTOCOL *LocateProbe(platform::Platform &p) {
  void *iface = nullptr;
  if (EFI_ERROR(p.BootServices()->LocateProtocol(&gProbeProtocolGuid, nullptr, &iface))) return nullptr;
  return static_cast<PROBE_PROTOCOL *>(iface);
}

// Stores the action as its raw bytes in a boot-time variable. Call it before LoadDriver, because
// the entry runs during the load.
inline void SetProbeEntry(platform::Platform &p, UINT32 action) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&action);
  p.Vars().Put(u"ProbeEntry", gProbeVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {bytes, bytes + sizeof action});
}

// A failed assertion in SetUp skips the test body, so tests can use probe_ without a null check.
// The pointer is valid while platform_ lives.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = std::make_unique<platform::Platform>();
    driver_ = platform_->LoadDriver(platform::Platform::DriverPath("ProbeDriver"));
    ASSERT_TRUE(driver_.started) << driver_.error;
    ASSERT_EQ(driver_.entryStatus, EFI_SUCCESS);
    probe_ = LocateProbe(*platform_);
    ASSERT_NE(probe_, nullptr);
  }

  platform::Platform &P() { return *platform_; }

  std::unique_ptr<platform::Platform> platform_;
  platform::LoadedDriver driver_;
  PROBE_PROTOCOL *probe_ = nullptr;
};

}  // namespace platform_core_test
