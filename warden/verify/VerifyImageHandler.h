// The Secure Boot verification handler: every image that is not firmware
// runs only when a signature or a digest is allowed by db and nothing about
// it is forbidden by dbx. Refusals (and in audit mode every finding) go to
// the image execution information table.
#pragma once
#include "warden/dispatch/WardenTypes.h"

// Registered with SEC_OP_VERIFY | SEC_OP_NEEDS_IMAGE when the verification
// trigger arrives. EFI_SUCCESS or EFI_ACCESS_DENIED; always EFI_SUCCESS in
// audit mode.
EFI_STATUS EFIAPI VerifyImageHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                     VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
