// The deferred image list. Entries are only added (one array slot at a time)
// and dropped by the compaction at GetImageInfo index 0; their path copies
// are never freed, since earlier callers of GetImageInfo may still hold them.
#include "warden/deferred/DeferredImages.h"

#include "kit/DevicePath.h"
#include "kit/Entry.h"
#include "kit/Hw.h"
#include "kit/Memory.h"
#include "kit/Notify.h"
#include "kit/PoolArray.h"
#include "kit/StatusCode.h"
#include "uefi/Protocol/DeferredImageLoad.h"
#include "uefi/Protocol/DxeSmmReadyToLock.h"
#include "warden/dispatch/WardenTypes.h"

struct DeferredImageEntry {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // the list's own copy
  BOOLEAN BootOption;
  BOOLEAN Loaded;
};

struct DEFERRED_IMAGE_LIST {
  DeferredImageEntry *Entries;
  UINTN Count;
  UINTN Capacity;  // entries allocated, at least Count
};

static constinit DEFERRED_IMAGE_LIST DeferredImageList = {nullptr, 0, 0};
static constinit BOOLEAN EndOfDxeReached = FALSE;
static constinit BOOLEAN ImageAfterEndOfDxe = FALSE;
static constinit EFI_HANDLE DeferredImageHandle = nullptr;

// Size of a well-formed path, End Entire included; 0 when a node is shorter
// than its header, the total would overflow, a file path node does not end
// with a NUL character, or End Entire is not 4 bytes long.
static UINTN DeferralPathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  DevicePathWalkInit(&Walk, Path, 0);
  while (DevicePathWalkNext(&Walk, &Node)) {
    const UINTN Length = DevicePathNodeLength(Node);
    if (IsDevicePathEnd(Node)) return Length == END_DEVICE_PATH_LENGTH ? DevicePathWalkOffset(&Walk) : 0;
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP) continue;
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(CHAR16)) return 0;
    const UINT8 *Last = reinterpret_cast<const UINT8 *>(Node) + Length - sizeof(CHAR16);
    if (Last[0] != 0 || Last[1] != 0) return 0;
  }
  return 0;
}

// The first entry for this path. A path that fails the size check matches
// none: comparing 0 bytes would match any entry.
static DeferredImageEntry *FindDeferredImage(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  for (UINTN Index = 0; Index < DeferredImageList.Count; ++Index) {
    DeferredImageEntry *Entry = &DeferredImageList.Entries[Index];
    if (Entry->DevicePath == Path) return Entry;
    if (Size == 0) continue;
    // A recorded path shorter than Size differs from Path no later than at
    // its own End Entire node, so the compare stops inside the copy.
    const auto *Recorded = reinterpret_cast<const UINT8 *>(Entry->DevicePath);
    const auto *Wanted = reinterpret_cast<const UINT8 *>(Path);
    UINTN Offset = 0;
    while (Offset < Size && Recorded[Offset] == Wanted[Offset]) ++Offset;
    if (Offset == Size) return Entry;
  }
  return nullptr;
}

// The array grows one entry at a time, when no slot is free (slots are freed
// by a path that could not be copied, and by the compaction).
static EFI_STATUS DeferImage(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, BOOLEAN BootPolicy) {
  if (DeferredImageList.Count == DeferredImageList.Capacity) {
    VOID *Entries = DeferredImageList.Entries;
    const EFI_STATUS Status =
        GrowPoolArray(&Entries, DeferredImageList.Count, DeferredImageList.Count + 1, sizeof(DeferredImageEntry));
    if (EFI_ERROR(Status)) return Status;
    DeferredImageList.Entries = static_cast<DeferredImageEntry *>(Entries);
    DeferredImageList.Capacity = DeferredImageList.Count + 1;
  }
  auto *Copy = Size != 0 ? static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, Path)) : nullptr;
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  DeferredImageEntry *Entry = &DeferredImageList.Entries[DeferredImageList.Count];
  Entry->DevicePath = Copy;
  Entry->BootOption = BootPolicy;
  Entry->Loaded = FALSE;
  DeferredImageList.Count++;
  return EFI_SUCCESS;
}

EFI_STATUS CheckImageDeferral(const EFI_DEVICE_PATH_PROTOCOL *File, BOOLEAN BootPolicy) {
  if (File == nullptr) return EFI_SUCCESS;
  const UINTN Size = DeferralPathSize(File);
  DeferredImageEntry *Match = FindDeferredImage(File, Size);
  if (EndOfDxeReached) {
    ImageAfterEndOfDxe = TRUE;
    if (Match != nullptr) Match->Loaded = TRUE;
    return EFI_SUCCESS;
  }
  // Refused either way; a path is listed once, and only when it can be copied.
  if (Match == nullptr) DeferImage(File, Size, BootPolicy);
  return EFI_ACCESS_DENIED;
}

static VOID CompactDeferredImageList() {
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < DeferredImageList.Count; ++Index) {
    if (DeferredImageList.Entries[Index].Loaded) continue;
    DeferredImageList.Entries[Kept++] = DeferredImageList.Entries[Index];
  }
  DeferredImageList.Count = Kept;
}

static EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, UINTN ImageIndex,
                                      EFI_DEVICE_PATH_PROTOCOL **ImageDevicePath, VOID **Image, UINTN *ImageSize,
                                      BOOLEAN *BootOption) {
  if (This == nullptr || ImageSize == nullptr || Image == nullptr || ImageDevicePath == nullptr ||
      BootOption == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only a walk from the start drops the images loaded meanwhile.
  if (ImageIndex == 0) CompactDeferredImageList();
  if (ImageIndex >= DeferredImageList.Count) return EFI_NOT_FOUND;
  const DeferredImageEntry *Entry = &DeferredImageList.Entries[ImageIndex];
  *ImageDevicePath = Entry->DevicePath;
  *BootOption = Entry->BootOption;
  *Image = nullptr;
  *ImageSize = 0;
  return EFI_SUCCESS;
}

static constinit EFI_DEFERRED_IMAGE_LOAD_PROTOCOL DeferredImageLoad = {GetImageInfo};

VOID InstallDeferredImageLoad() {
  // Dropped on purpose: start-up reports success whatever a step returned;
  // without the protocol the boot manager only loses the list.
  gBS->InstallMultipleProtocolInterfaces(&DeferredImageHandle, &gEfiDeferredImageLoadProtocolGuid, &DeferredImageLoad,
                                         nullptr);
}

static VOID EFIAPI OnEndOfDxe(EFI_EVENT Event, VOID *Context) { EndOfDxeReached = TRUE; }

// An image from outside the firmware ran after End-of-DXE but before SMM was
// locked: the platform cannot be trusted any more and is stopped.
static VOID EFIAPI OnSmmReadyToLock(EFI_EVENT Event, VOID *Context) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDxeSmmReadyToLockProtocolGuid, nullptr, &Interface))) return;
  // The check is made this once.
  gBS->CloseEvent(Event);
  if (!ImageAfterEndOfDxe) return;
  ReportStatusCodeEx(WARDEN_HALT_STATUS_CODE_TYPE, WARDEN_HALT_STATUS_CODE_VALUE, 0, &gWardenCallerIdGuid, nullptr);
  CpuDeadLoop();
}

// Neither event is kept: End-of-DXE stays registered for good, and the
// ready-to-lock event closes itself once it has seen the protocol.
VOID CreateDeferralEvents() {
  EFI_EVENT Event = nullptr;
  // Both statuses are dropped on purpose, as start-up drops every status.
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr, &gEfiEndOfDxeEventGroupGuid, &Event);
  CreateProtocolNotifyEvent(&gEfiDxeSmmReadyToLockProtocolGuid, TPL_CALLBACK, OnSmmReadyToLock, nullptr, nullptr, TRUE);
}
