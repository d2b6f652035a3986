#include "warden/measure/MeasureImageHandler.h"

#include "board/PcdProtocol.h"
#include "kit/DevicePath.h"
#include "kit/Entry.h"
#include "kit/Memory.h"
#include "kit/PeCoff.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/Tcg.h"
#include "warden/dispatch/Origin.h"

constinit MEASUREMENT_SERVICE_PROTOCOL *MeasurementService = nullptr;

constinit UINTN MeasureImageFileSize = 0;

EFI_STATUS EFIAPI MeasureImageRead(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  if (FileHandle == nullptr || ReadSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Written so that neither comparison can wrap.
  if (FileOffset > MeasureImageFileSize || MeasureImageFileSize - FileOffset < *ReadSize) return EFI_INVALID_PARAMETER;
  CopyMem(Buffer, static_cast<const UINT8 *>(FileHandle) + FileOffset, *ReadSize);
  return EFI_SUCCESS;
}

namespace {

BOOLEAN LocateMeasurementService() {
  if (MeasurementService != nullptr) return TRUE;
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gMeasurementServiceProtocolGuid, nullptr, &Interface))) Interface = nullptr;
  MeasurementService = static_cast<MEASUREMENT_SERVICE_PROTOCOL *>(Interface);
  return MeasurementService != nullptr;
}

EFI_STATUS ReadImageInfo(VOID *FileBuffer, UINTN FileSize, PE_COFF_LOADER_IMAGE_CONTEXT *Context) {
  ZeroMem(Context, sizeof(*Context));
  Context->Handle = FileBuffer;
  Context->ImageRead = MeasureImageRead;
  MeasureImageFileSize = FileSize;
  const EFI_STATUS Status = PeCoffLoaderGetImageInfo(Context);
  MeasureImageFileSize = 0;
  return Status;
}

// Both are looked up at every call; either one asks for the partition table.
// Without the PCD protocol the setting counts as off.
BOOLEAN PartitionTableWanted() {
  VOID *Tcg = nullptr;
  const BOOLEAN TcgPresent = !EFI_ERROR(gBS->LocateProtocol(&gEfiTcgProtocolGuid, nullptr, &Tcg));
  VOID *Pcd = nullptr;
  BOOLEAN Setting = FALSE;
  if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, &Pcd)) && Pcd != nullptr)
    Setting = static_cast<PCD_PROTOCOL *>(Pcd)->GetBool(PCD_TOKEN_MEASURE_GPT) ? TRUE : FALSE;
  return TcgPresent || Setting;
}

// Cuts a copy of the path at each hard-drive node in turn until a disk with
// Block I/O takes the measurement; a cut that does not is undone.
// A path that cannot be copied (NULL, malformed, no memory) is skipped.
VOID MeasurePartitionTable(const EFI_DEVICE_PATH_PROTOCOL *File) {
  EFI_DEVICE_PATH_PROTOCOL *Disk = DuplicateDevicePath(File);
  if (Disk == nullptr) return;
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  DevicePathWalkInit(&Walk, Disk, 0);
  while (DevicePathWalkNext(&Walk, &Node)) {
    if (IsDevicePathEnd(Node)) break;
    if (!IsDevicePathNodeType(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) continue;
    auto *Cut = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
    Cut->Type = END_DEVICE_PATH_TYPE;
    Cut->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Disk;
    EFI_HANDLE Device = nullptr;
    if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Device)) &&
        !EFI_ERROR(MeasurementService->MeasureGptDisk(Disk)))
      break;
    Cut->Type = MEDIA_DEVICE_PATH;
    Cut->SubType = MEDIA_HARDDRIVE_DP;
  }
  FreePool(Disk);
}

}  // namespace

EFI_STATUS EFIAPI MeasureImageHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                      VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  // Without the service the image runs unmeasured; the next call looks again.
  if (!LocateMeasurementService()) return EFI_SUCCESS;

  PE_COFF_LOADER_IMAGE_CONTEXT Context;
  const EFI_STATUS Status = ReadImageInfo(FileBuffer, FileSize, &Context);
  if (EFI_ERROR(Status)) return Status;

  // Firmware drivers are measured by the firmware core itself; only its
  // applications are handed over, and without a path.
  if (File != nullptr && ClassifyImageOrigin(File) == ORIGIN_FIRMWARE) {
    if (Context.ImageType == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION) {
      MeasurementService->MeasurePeImage(0, FileBuffer, FileSize, Context.ImageAddress,
                                         EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION, nullptr, nullptr);
    }
    return EFI_SUCCESS;
  }

  EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(File);
  if (FileBuffer == nullptr) {
    if (Path != nullptr) FreePool(Path);
    return EFI_SUCCESS;
  }
  if (PartitionTableWanted()) MeasurePartitionTable(File);
  // A failed measurement does not stop the image.
  MeasurementService->MeasurePeImage(0, FileBuffer, FileSize, Context.ImageAddress, Context.ImageType, nullptr, Path);
  if (Path != nullptr) FreePool(Path);
  return EFI_SUCCESS;
}
