// The registry of security handlers that both security protocols hand every
// request to. Measurement handlers always run after all the others.
#pragma once
#include "warden/dispatch/WardenTypes.h"

struct AuthHandlerEntry {
  UINT32 Operations;  // the mask as registered, SEC_OP_NEEDS_IMAGE included
  AuthHandler Handler;
};

struct AUTH_HANDLER_TABLE {
  AuthHandlerEntry *Entries;  // the module's first 16 rows at load; boot-services pool once grown
  UINT32 Count;
  UINT32 Capacity;
  UINT32 MeasureCount;  // rows with SEC_OP_MEASURE, kept at the end
};

// The registry. Only this module writes it; it is named here so that host
// tests linking the module can read it and put it back as it is at load.
extern AUTH_HANDLER_TABLE AuthHandlerTable;

// EFI_SUCCESS, or EFI_OUT_OF_RESOURCES with the table unchanged when it
// cannot grow. The first 16 registrations need no pool memory and always
// succeed.
EFI_STATUS AddAuthHandler(AuthHandler Handler, UINT32 Operations);

// Runs every row that applies, in table order; the first error stops the run
// and is returned, warnings are dropped.
EFI_STATUS RunAuthHandlers(UINT32 Operation, UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                           VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
