// The Secure Boot verification handler's place in the handler registry.
#pragma once
#include "warden/dispatch/WardenTypes.h"

// Registered with SEC_OP_VERIFY | SEC_OP_NEEDS_IMAGE when the verification
// trigger arrives. It verifies nothing yet: it lets every image pass.
EFI_STATUS EFIAPI VerifyImageHandlerPending(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                            VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
