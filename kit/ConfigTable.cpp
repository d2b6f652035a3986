/*
 * Searches the system table's configuration entries in order for a GUID; the first match wins, and
 * a missing table gives NULL.
 */
#include "kit/ConfigTable.h"

#include "kit/Entry.h"
#include "kit/Memory.h"

VOID *FindConfigurationTable(const EFI_GUID *Guid) {
  if (gST == nullptr || gST->ConfigurationTable == nullptr) return nullptr;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; ++Index) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}
