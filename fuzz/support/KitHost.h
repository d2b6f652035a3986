// One platform for a fuzz process whose harness runs kit or driver routines
// directly: they only need its pool and tables, and bind the kit's globals
// to it once.
#pragma once

#include "kit/Entry.h"
#include "platform/core/Platform.h"

namespace fuzzsupport {

inline platform::Platform &KitHost() {
  static platform::Platform *p = [] {
    auto *created = new platform::Platform;
    KitBindSystemTable(nullptr, created->SystemTable());
    return created;
  }();
  return *p;
}

}  // namespace fuzzsupport
