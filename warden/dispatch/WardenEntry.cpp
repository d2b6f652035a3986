// Warden's entry. The security dispatch is installed here as it is built;
// for now the driver loads and installs nothing.
#include "kit/Entry.h"

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  return EFI_SUCCESS;
}
