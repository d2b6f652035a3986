// The library globals, apart from the entry point so that a host test can
// link kit routines without a driver entry.
#include "kit/Entry.h"
#include "kit/Hob.h"

constinit EFI_HANDLE gImageHandle = nullptr;
constinit EFI_SYSTEM_TABLE *gST = nullptr;
constinit EFI_BOOT_SERVICES *gBS = nullptr;
constinit EFI_RUNTIME_SERVICES *gRT = nullptr;
constinit VOID *gHobList = nullptr;
