// The TPM measurement handler: hands every image the core is about to start,
// and the partition table of the disk an outside image comes from, to the
// platform's measurement service. Runs after every other handler, so only
// images that passed verification are measured.
#pragma once
#include "board/MeasurementService.h"
#include "warden/dispatch/WardenTypes.h"

// Located on the first call that finds the service; NULL until then.
extern MEASUREMENT_SERVICE_PROTOCOL *MeasurementService;

// Registered at start-up with SEC_OP_MEASURE | SEC_OP_NEEDS_IMAGE. EFI_SUCCESS
// unless the image-information routine refuses the image: then its status.
EFI_STATUS EFIAPI MeasureImageHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                      VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

// Read callback of the image context. The context carries only the file
// buffer, so the handler publishes the file's size in MeasureImageFileSize
// for the length of its image-information call; reads beyond it fail.
extern UINTN MeasureImageFileSize;
EFI_STATUS EFIAPI MeasureImageRead(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);
