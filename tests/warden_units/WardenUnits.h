// Warden's dispatch modules, linked into this test by the build file and run
// over a platform's services. The module state is put back as it is at load
// before each test, since every test shares the one copy of the modules.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/Platform.h"
#include "warden/dispatch/AuthHandlers.h"

namespace warden_units {

// Binds the kit's globals to p, empties the trusted-volume stand-in and puts
// the registry, the registrations, the flash-area list and the verification
// state back as at load.
void BindAndReset(platform::Platform &p);
// Gives a registry array that came from p's pool back to it.
void ReleaseRegistry(platform::Platform &p);
// Forgets the platform (after the registry's array went back to its pool).
void Unbind();

// The origin classifier asks the trusted-volume list only for membership;
// here the test decides it.
void TrustVolume(EFI_HANDLE handle);

// The rows in use, in run order.
std::vector<AuthHandlerEntry> RegistryRows();

// A platform bound for one test; the registry's array goes back before the
// platform does.
class WardenUnitTest : public ::testing::Test {
 protected:
  void SetUp() override { BindAndReset(p); }
  void TearDown() override {
    warden_units::ReleaseRegistry(p);
    Unbind();
  }
  size_t LiveBlocksOfSize(size_t size) {
    size_t n = 0;
    for (const auto &a : p.Memory().Live()) n += a.size == size ? 1 : 0;
    return n;
  }

  platform::Platform p;
};

}  // namespace warden_units
