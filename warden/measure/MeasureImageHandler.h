// The TPM measurement handler's place in the handler registry.
#pragma once
#include "warden/dispatch/WardenTypes.h"

// Registered at start-up with SEC_OP_MEASURE | SEC_OP_NEEDS_IMAGE. It
// measures nothing yet: it lets every image pass.
EFI_STATUS EFIAPI MeasureImageHandlerPending(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                             VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
