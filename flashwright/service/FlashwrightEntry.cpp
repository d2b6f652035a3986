// Driver entry: fill the board identity, then publish the update protocol.
#include "flashwright/BoardConfig.h"
#include "flashwright/service/FlashUpdateProtocol.h"
#include "flashwright/service/RunState.h"
#include "flashwright/service/UpdateEntries.h"
#include "kit/Entry.h"

// Each copy of the project name is stored separately; callers get three
// distinct pointers.
static constinit CHAR8 ProjectName[] = BOARD_PROJECT_NAME;
static constinit CHAR8 ProjectName2[] = BOARD_PROJECT_NAME;
static constinit CHAR8 ProjectName3[] = BOARD_PROJECT_NAME;
static constinit CHAR8 VendorName[] = BOARD_VENDOR_NAME;
static constinit CHAR8 IdString1[] = BOARD_ID_STRING1;
static constinit CHAR8 IdString2[] = BOARD_ID_STRING2;
static constinit CHAR8 BuildDate[] = BOARD_BUILD_DATE;
// Ten characters and the terminator; a date of another length stops the build.
static_assert(sizeof(BuildDate) == 11, "build date is MM/DD/YYYY");

static constinit BOARD_IDENTITY Identity = {};

// Static storage, because the firmware keeps only the pointer to the interface and callers use it
// long after DriverEntry has returned.
static constinit FLASH_UPDATE_PROTOCOL FlashUpdate = {
    FLASH_UPDATE_PROTOCOL_REVISION,
    &Identity,
    Update,
    Validate,
};

static VOID FillIdentity() {
  Identity.RecordRevision = BOARD_IDENTITY_REVISION;
  Identity.ProjectName = ProjectName;
  Identity.ProjectName2 = ProjectName2;
  Identity.VendorName = VendorName;
  Identity.IdString1 = IdString1;
  Identity.IdString2 = IdString2;
  Identity.Reserved1 = 0;
  Identity.Reserved2 = 0;
  Identity.BuildDate = BuildDate;
  Identity.BiosRegionSize = BOARD_BIOS_REGION_SIZE;
  // This and the next pointer lead to the run's own variables, not copies: a caller's write is
  // seen by the next run, and the counter can be watched while units are taken off.
  Identity.CallerRevision = &CallerRevision;
  Identity.PendingUnits = &PendingUnits;
  Identity.ProjectName3 = ProjectName3;
  // The buffer is overwritten in place by each ReportStatusText, so a caller wanting to keep a
  // message must copy it.
  Identity.StatusText = StatusText;
}

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)SystemTable;
  // Complete before any caller can find the protocol.
  FillIdentity();
  // Installs on the driver's own image handle.
  return gBS->InstallProtocolInterface(&ImageHandle, &gFlashUpdateProtocolGuid, EFI_NATIVE_INTERFACE, &FlashUpdate);
}
