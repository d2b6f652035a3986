// Image entry point and library constructors shared by both drivers.
#include "kit/Entry.h"

#include "kit/KitInternal.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                      EFI_SYSTEM_TABLE *SystemTable) {
  KitBindSystemTable(ImageHandle, SystemTable);
  KitHwConstructor();
  KitTimerConstructor();
  KitStatusCodeConstructor();
  return DriverEntry(ImageHandle, SystemTable);
}
