// The registry of security handlers that both security protocols hand every
// request to. Measurement handlers always run after all the others.
#pragma once
#include "warden/dispatch/WardenTypes.h"

// EFI_SUCCESS, or EFI_OUT_OF_RESOURCES with the table unchanged when it
// cannot grow.
EFI_STATUS AddAuthHandler(AuthHandler Handler, UINT32 Operations);

// Runs every row that applies, in table order; the first error stops the run
// and is returned, warnings are dropped.
EFI_STATUS RunAuthHandlers(UINT32 Operation, UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                           VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
