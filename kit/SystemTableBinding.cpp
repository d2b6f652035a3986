// Binding the entry globals to a system table, apart from the globals so that
// a host test can link the globals alone.
#include "kit/ConfigTable.h"
#include "kit/Entry.h"
#include "kit/Hob.h"

VOID KitBindSystemTable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
  gHobList = SystemTable != nullptr ? FindConfigurationTable(&gEfiHobListGuid) : nullptr;
}
