// Kit routines over a real platform instance: the test plays the entry glue,
// pointing the kit's globals at the platform and running its constructors.
#pragma once

#include <gtest/gtest.h>

#include "kit/Entry.h"
#include "kit/KitInternal.h"
#include "platform/core/Platform.h"

class KitOverPlatform : public ::testing::Test {
 protected:
  KitOverPlatform() {
    KitBindSystemTable(nullptr, p.SystemTable());
    Reconstruct();
  }
  ~KitOverPlatform() override {
    KitBindSystemTable(nullptr, nullptr);
    // Drop what the constructors found on this platform before it goes away.
    KitStatusCodeConstructor();
  }
  // The library constructors, as the entry glue runs them at image start.
  static void Reconstruct() {
    KitHwConstructor();
    KitTimerConstructor();
    KitStatusCodeConstructor();
  }

  platform::Platform p;
};
