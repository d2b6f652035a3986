// Driver and kit sources compiled into this test: the registry's static table
// is reachable only from its own translation unit.
#include "kit/Globals.cpp"
#include "kit/Memory.cpp"
#include "warden/dispatch/AuthHandlers.cpp"

#include <cstdlib>
#include <set>

#include "warden_units/RegistryUnit.h"

namespace {

EFI_BOOT_SERVICES TestBootServices;
// Holds the blocks TestAllocatePool handed out that have not come back. Nothing clears the set on
// a reset, so a block leaked by one test still counts in the next.
std::set<void *> Outstanding;
// Counts down successful allocations. With 2, two calls succeed and every later one fails, because
// zero is not decremented; a negative value disables the failure.
int AllocationsBeforeFailure = -1;

EFI_STATUS EFIAPI TestAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (AllocationsBeforeFailure == 0) return EFI_OUT_OF_RESOURCES;
  if (AllocationsBeforeFailure > 0) --AllocationsBeforeFailure;
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  Outstanding.insert(*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFreePool(VOID *Buffer) {
  // A pointer that is not in the set, such as null or a block already freed, is rejected before
  // std::free can see it.
  if (Outstanding.erase(Buffer) == 0) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  return EFI_SUCCESS;
}

}  // namespace

namespace warden_units {

void ResetRegistry() {
  TestBootServices = {};
  TestBootServices.AllocatePool = TestAllocatePool;
  TestBootServices.FreePool = TestFreePool;
  gBS = &TestBootServices;
  // Must run before the table is cleared, or the array's only pointer is lost. An array from
  // another pool is not in Outstanding, so it is left alone.
  if (AuthHandlerTable.Entries != nullptr) TestFreePool(AuthHandlerTable.Entries);
  AuthHandlerTable = {nullptr, 0, 0, 0};
  AllocationsBeforeFailure = -1;
}

void FailAllocationAfter(int count) { AllocationsBeforeFailure = count; }

size_t OutstandingAllocations() { return Outstanding.size(); }

unsigned RegistryCapacity() { return AuthHandlerTable.Capacity; }

std::vector<RegistryRow> RegistryRows() {
  std::vector<RegistryRow> rows;
  for (UINT32 i = 0; i < AuthHandlerTable.Count; ++i)
    rows.push_back({AuthHandlerTable.Entries[i].Operations, AuthHandlerTable.Entries[i].Handler});
  return rows;
}

void ReleaseRegistry() {
  // With no boot services bound the array cannot be given back, so the table just forgets it.
  if (AuthHandlerTable.Entries != nullptr && gBS != nullptr) gBS->FreePool(AuthHandlerTable.Entries);
  AuthHandlerTable = {nullptr, 0, 0, 0};
}

}  // namespace warden_units
