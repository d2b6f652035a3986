// Image entry point and library constructors shared by both drivers.
#include "kit/Entry.h"

#include "kit/Hob.h"
#include "kit/Memory.h"
#include "kit/KitInternal.h"

static VOID FindHobList(EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; ++Index) {
    if (CompareGuid(&SystemTable->ConfigurationTable[Index].VendorGuid, &gEfiHobListGuid)) {
      gHobList = SystemTable->ConfigurationTable[Index].VendorTable;
      return;
    }
  }
}

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                      EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  FindHobList(SystemTable);
  KitHwConstructor();
  KitTimerConstructor();
  KitStatusCodeConstructor();
  return DriverEntry(ImageHandle, SystemTable);
}
