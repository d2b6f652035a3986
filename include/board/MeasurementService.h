// Measurement service protocol, provided by another platform driver: it
// hashes an image or a disk's partition table, extends the TPM and records
// the event in the event log. Its functions take no This pointer.
#pragma once
#include "uefi/DevicePath.h"

inline constexpr EFI_GUID gMeasurementServiceProtocolGuid = {
    0x8C4C9A41, 0xBF56, 0x4627, {0x9E, 0x0A, 0xC8, 0x38, 0x6D, 0x66, 0x11, 0x5C}};

// Measures the PE/COFF file at ImageBuffer (FileSize bytes). Flag is always
// 0 and Handle always NULL; ImageType is the image's subsystem and LinkedBase
// its ImageBase. FilePath may be NULL.
typedef EFI_STATUS(EFIAPI *MEASUREMENT_SERVICE_MEASURE_PE_IMAGE)(UINT8 Flag, const VOID *ImageBuffer, UINTN FileSize,
                                                                 UINT64 LinkedBase, UINT16 ImageType, EFI_HANDLE Handle,
                                                                 const EFI_DEVICE_PATH_PROTOCOL *FilePath);
// Measures the partition table of the disk DiskPath names (an image's path
// cut before its hard-drive node; the cut may keep the node's length).
typedef EFI_STATUS(EFIAPI *MEASUREMENT_SERVICE_MEASURE_GPT_DISK)(const EFI_DEVICE_PATH_PROTOCOL *DiskPath);

struct MEASUREMENT_SERVICE_PROTOCOL {
  MEASUREMENT_SERVICE_MEASURE_PE_IMAGE MeasurePeImage;
  VOID *Reserved;  // second member; not used by this system
  MEASUREMENT_SERVICE_MEASURE_GPT_DISK MeasureGptDisk;
};
static_assert(__builtin_offsetof(MEASUREMENT_SERVICE_PROTOCOL, Reserved) == 8, "measurement service layout");
static_assert(__builtin_offsetof(MEASUREMENT_SERVICE_PROTOCOL, MeasureGptDisk) == 16, "measurement service layout");
