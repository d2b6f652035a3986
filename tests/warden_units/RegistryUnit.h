// The handler registry, built from the driver's own sources over the kit's
// memory routines and a boot-services table these tests control. Only the
// pool services are present; the registry needs nothing else.
#pragma once

#include <cstddef>
#include <vector>

#include "warden/dispatch/AuthHandlers.h"

namespace warden_units {

// Installs the test's boot-services table as gBS and empties the registry.
void ResetRegistry();
// Makes the allocation after `count` more successful ones fail.
void FailAllocationAfter(int count);
// Pool blocks allocated and not yet freed.
size_t OutstandingAllocations();
// Rows allocated in the registry's array.
unsigned RegistryCapacity();

// The rows in use, in run order.
struct RegistryRow {
  UINT32 operations;
  AuthHandler handler;
};
std::vector<RegistryRow> RegistryRows();
// Gives the registry's array back through the boot services now in gBS (a
// platform's, for tests that register over one) and empties the registry.
void ReleaseRegistry();

}  // namespace warden_units
