// Driver-entry glue: the pointers the library constructors set up before a
// driver's own entry runs. Each driver defines DriverEntry; the kit provides
// the image entry point that runs the constructors and then calls it.
#pragma once
#include "uefi/SystemTable.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Sets the globals above (and the HOB list) from a system table, as the image
// entry does before anything else. A host test that links kit or driver code
// directly binds its platform's table with this instead of setting globals by
// hand; NULL forgets them all.
VOID KitBindSystemTable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Defined by each driver.
EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Image entry point of both builds.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
