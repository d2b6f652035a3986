// Placeholder of the measurement handler. It holds the handler's slot at the
// end of the registry; it hands nothing to the measurement service and
// accepts every image.
#include "warden/measure/MeasureImageHandler.h"

EFI_STATUS EFIAPI MeasureImageHandlerPending(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                             VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  return EFI_SUCCESS;
}
