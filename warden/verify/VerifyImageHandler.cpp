// Placeholder of the Secure Boot verification handler. It holds the handler's
// slot in the registry and its run order; it does not check any signature or
// digest and accepts every image.
#include "warden/verify/VerifyImageHandler.h"

EFI_STATUS EFIAPI VerifyImageHandlerPending(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                            VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  return EFI_SUCCESS;
}
