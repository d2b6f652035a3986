// Trusted volume tracking. A volume is trusted when a node of its device path
// names a trusted flash area, or when the volume it was extracted from (its
// FVB2 parent, or the volume a firmware-volume HOB names) is trusted.
#include "warden/dispatch/TrustedFv.h"

#include "kit/DevicePath.h"
#include "kit/Entry.h"
#include "kit/Hob.h"
#include "kit/Hw.h"
#include "kit/Memory.h"
#include "kit/Notify.h"
#include "kit/PoolArray.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/FirmwareVolumeBlock2.h"
#include "warden/dispatch/FlashArea.h"

// Keeps the list of firmware volume handles that image classification looks up. Each newly
// installed volume is judged once, in a notification: first by its own device path against the
// flash areas, then, if that settles nothing, by its parent volume, recursively. Those that pass
// are appended to the list, and nothing is removed from it. The flash-area list must be loaded
// before tracking starts, since without it no path node can name an area. At ready-to-boot the
// notification is closed and the list stays as it is.
struct TRUSTED_FV_LIST {
  EFI_HANDLE *Entries;  // boot-services pool; only grows
  UINTN Count;
  UINTN Capacity;
};

// Slots added at a time: capacity goes 0, 10, 20 and so on.
#define TRUSTED_FV_LIST_GROWTH 10u
// Longest chain of parent volumes followed; a longer one is taken as a cycle.
#define TRUSTED_FV_MAX_DEPTH 16u

static constinit TRUSTED_FV_LIST TrustedFvList = {nullptr, 0, 0};
// Both events are kept so that OnReadyToBoot can close them.
static constinit EFI_EVENT ReadyToBootEvent = nullptr;
static constinit EFI_EVENT FvNotifyEvent = nullptr;
static constinit VOID *FvNotifyRegistration = nullptr;

BOOLEAN IsInTrustedFvList(EFI_HANDLE Handle) {
  // The list is grown (and its old array freed) by a TPL_CALLBACK
  // notification; at TPL_HIGH_LEVEL it cannot run during the scan. Raising to
  // the highest level is valid whatever level the caller runs at.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < TrustedFvList.Count; ++Index) {
    if (TrustedFvList.Entries[Index] == Handle) {
      Found = TRUE;
      break;
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Found;
}

static EFI_STATUS GrowTrustedFvList() {
  if (TrustedFvList.Count < TrustedFvList.Capacity) return EFI_SUCCESS;
  const UINTN NewCapacity = TrustedFvList.Capacity + TRUSTED_FV_LIST_GROWTH;
  // Growing works on a local pointer, and the list's fields change only after success, so a failed
  // growth leaves the list usable as it was.
  VOID *Entries = TrustedFvList.Entries;
  const EFI_STATUS Status = GrowPoolArray(&Entries, TrustedFvList.Count, NewCapacity, sizeof(EFI_HANDLE));
  if (EFI_ERROR(Status)) return Status;
  TrustedFvList.Entries = static_cast<EFI_HANDLE *>(Entries);
  TrustedFvList.Capacity = NewCapacity;
  return EFI_SUCCESS;
}

static const EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(EFI_HANDLE Handle) {
  VOID *Path = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path))) return nullptr;
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

static BOOLEAN IsFvNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The length test lets FvNameOf read the whole name without running past the node.
  return IsDevicePathNodeType(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP) &&
                 DevicePathNodeLength(Node) >= sizeof(MEDIA_FW_VOL_DEVICE_PATH)
             ? TRUE
             : FALSE;
}

static BOOLEAN IsMemoryMappedNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsDevicePathNodeType(Node, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP) &&
                 DevicePathNodeLength(Node) >= sizeof(MEMMAP_DEVICE_PATH)
             ? TRUE
             : FALSE;
}

static EFI_GUID FvNameOf(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_GUID Name;
  // Nodes are packed one behind the other, so the GUID may be unaligned and is copied out before
  // use.
  CopyMem(&Name, &reinterpret_cast<const MEDIA_FW_VOL_DEVICE_PATH *>(Node)->FvName, sizeof(Name));
  return Name;
}

// The descriptor of the flash area a path node names, or NULL.
static const FLASH_AREA_DESCRIPTOR *DescriptorOfNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (IsFvNode(Node)) {
    const EFI_GUID Name = FvNameOf(Node);
    for (const FLASH_AREA_DESCRIPTOR *Area = NextFlashArea(nullptr); Area != nullptr; Area = NextFlashArea(Area)) {
      EFI_GUID AreaName;
      CopyMem(&AreaName, &Area->AreaName, sizeof(AreaName));
      if (CompareGuid(&AreaName, &Name)) return Area;
    }
    return nullptr;
  }
  if (IsMemoryMappedNode(Node)) {
    const UINT64 Start = reinterpret_cast<const MEMMAP_DEVICE_PATH *>(Node)->StartingAddress;
    for (const FLASH_AREA_DESCRIPTOR *Area = NextFlashArea(nullptr); Area != nullptr; Area = NextFlashArea(Area)) {
      // Both ends included: Base <= Start <= Base + Size.
      if (Area->BaseAddress <= Start && Start - Area->BaseAddress <= Area->Size) return Area;
    }
  }
  return nullptr;
}

// PathUndecided is the only verdict that sends the question on to the parent volume.
enum PATH_VERDICT { PathTrusted, PathUntrusted, PathUndecided };

// What the volume's own device path says about it.
static PATH_VERDICT VerdictOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  BOOLEAN LastHadDescriptor = FALSE;
  DevicePathWalkInit(&Walk, Path, 0);
  while (DevicePathWalkNext(&Walk, &Node)) {
    if (IsDevicePathEndType(Node)) break;
    const FLASH_AREA_DESCRIPTOR *Area = DescriptorOfNode(Node);
    // One trusted area anywhere along the path is enough and ends the walk.
    if (Area != nullptr && (Area->Attributes & FLASH_AREA_TRUSTED) != 0) return PathTrusted;
    // Overwritten at each node, so after the walk it speaks for the last node only. If that node
    // names an area, the area is one without the trusted attribute and the volume is refused. If
    // only an earlier node named such an area, the verdict is left to the parent.
    LastHadDescriptor = Area != nullptr ? TRUE : FALSE;
  }
  // Tested first so that a malformed path is refused rather than left undecided and passed on to
  // the parent.
  if (Walk.Malformed) return PathUntrusted;
  return LastHadDescriptor ? PathUntrusted : PathUndecided;
}

// The volumes visited so far in one query, shared by all levels of the recursion. It lives in the
// stack frame of IsTrustedFv.
struct PARENT_CHAIN {
  EFI_HANDLE Handles[TRUSTED_FV_MAX_DEPTH];
  UINTN Depth;
};

// Declared ahead because the parent lookups below and this function call each other.
static BOOLEAN IsTrustedFvInChain(EFI_HANDLE Handle, PARENT_CHAIN *Chain);

// The FV HOBs of one type (FV3 or FV2) describing the volume at Base/Length
// name the volume it was extracted from; that volume decides.
static BOOLEAN ParentFromHobs(UINT16 HobType, EFI_PHYSICAL_ADDRESS Base, UINT64 Length, PARENT_CHAIN *Chain,
                              BOOLEAN *Decided) {
  for (VOID *Hob = GetNextHob(HobType, GetHobList()); Hob != nullptr; Hob = GetNextHob(HobType, NextHob(Hob))) {
    EFI_GUID ParentName;
    if (HobType == EFI_HOB_TYPE_FV3) {
      const auto *Fv3 = static_cast<const EFI_HOB_FIRMWARE_VOLUME3 *>(Hob);
      if (Fv3->Header.HobLength < sizeof(*Fv3)) continue;
      // An FV3 HOB counts only if it is marked as extracted; FV2 HOBs have no such mark and are
      // matched by base and length alone.
      if (Fv3->BaseAddress != Base || Fv3->Length != Length || Fv3->ExtractedFv == 0) continue;
      ParentName = Fv3->FvName;
    } else {
      const auto *Fv2 = static_cast<const EFI_HOB_FIRMWARE_VOLUME2 *>(Hob);
      if (Fv2->Header.HobLength < sizeof(*Fv2)) continue;
      if (Fv2->BaseAddress != Base || Fv2->Length != Length) continue;
      ParentName = Fv2->FvName;
    }
    EFI_HANDLE Parent = FindFvHandleByName(&ParentName);
    // A parent that has no installed volume protocol cannot be judged, so a later HOB may still
    // name one that can.
    if (Parent == nullptr) continue;
    *Decided = TRUE;
    // The first HOB whose parent has a handle settles the matter, even with FALSE. Decided lets
    // the caller tell that FALSE from finding no parent at all.
    return IsTrustedFvInChain(Parent, Chain);
  }
  *Decided = FALSE;
  return FALSE;
}

static BOOLEAN ParentIsTrusted(EFI_HANDLE Handle, PARENT_CHAIN *Chain) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiFirmwareVolumeBlock2ProtocolGuid, &Interface))) return FALSE;
  auto *Fvb = static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *>(Interface);
  if (Fvb == nullptr) return FALSE;
  // A parent handle given by the block protocol takes precedence; the HOBs are searched only
  // without one.
  if (Fvb->ParentHandle != nullptr) return IsTrustedFvInChain(Fvb->ParentHandle, Chain);
  EFI_PHYSICAL_ADDRESS Base = 0;
  if (EFI_ERROR(Fvb->GetPhysicalAddress(Fvb, &Base))) return FALSE;
  // The volume header supplies the length, which together with the base address identifies the
  // volume in the HOBs.
  const auto *Header =
      static_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(PhysicalWindow(Base, sizeof(EFI_FIRMWARE_VOLUME_HEADER)));
  if (Header == nullptr) return FALSE;
  const UINT64 Length = Header->FvLength;
  BOOLEAN Decided = FALSE;
  const BOOLEAN Trusted = ParentFromHobs(EFI_HOB_TYPE_FV3, Base, Length, Chain, &Decided);
  if (Decided) return Trusted;
  // Reached only if no FV3 HOB decided. Decided is not looked at again, because an undecided
  // search also returns FALSE.
  return ParentFromHobs(EFI_HOB_TYPE_FV2, Base, Length, Chain, &Decided);
}

static BOOLEAN IsTrustedFvInChain(EFI_HANDLE Handle, PARENT_CHAIN *Chain) {
  // A parent already recorded ends the recursion here, without its path being examined again.
  if (IsInTrustedFvList(Handle)) return TRUE;
  // A volume met again on its own chain of parents is a cycle.
  for (UINTN Index = 0; Index < Chain->Depth; ++Index) {
    if (Chain->Handles[Index] == Handle) return FALSE;
  }
  if (Chain->Depth == TRUSTED_FV_MAX_DEPTH) return FALSE;
  // Recorded before the parent is asked, so that a chain A, B, A is recognised at the second A.
  // The depth test above keeps this write inside the array: 16 volumes fit, a 17th gives FALSE.
  Chain->Handles[Chain->Depth++] = Handle;
  const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOf(Handle);
  if (Path == nullptr) return FALSE;
  const PATH_VERDICT Verdict = VerdictOfPath(Path);
  if (Verdict != PathUndecided) return Verdict == PathTrusted ? TRUE : FALSE;
  return ParentIsTrusted(Handle, Chain);
}

BOOLEAN IsTrustedFv(EFI_HANDLE Handle) {
  // Handles needs no initial value, as only the first Depth entries are ever read.
  PARENT_CHAIN Chain;
  Chain.Depth = 0;
  return IsTrustedFvInChain(Handle, &Chain);
}

// The last node before the first end node, when the path has one.
static const EFI_DEVICE_PATH_PROTOCOL *LastNodeOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  DevicePathWalkInit(&Walk, Path, 0);
  while (DevicePathWalkNext(&Walk, &Node)) {
    if (IsDevicePathEndType(Node)) break;
    Last = Node;
  }
  // A malformed path has no last node that could be relied on, so its volume cannot be found by
  // name.
  return Walk.Malformed ? nullptr : Last;
}

EFI_HANDLE FindFvHandleByName(const EFI_GUID *Name) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOf(Handles[Index]);
    if (Path == nullptr) continue;
    const EFI_DEVICE_PATH_PROTOCOL *Last = LastNodeOf(Path);
    // Only the last node names the volume itself; volume nodes before it belong to the volumes
    // that contain it.
    if (Last == nullptr || !IsFvNode(Last)) continue;
    const EFI_GUID LastName = FvNameOf(Last);
    if (CompareGuid(&LastName, Name)) Found = Handles[Index];
  }
  // LocateHandleBuffer allocates the array and leaves it to the caller to free.
  if (Handles != nullptr) FreePool(Handles);
  return Found;
}

static VOID EFIAPI OnFirmwareVolumeInstalled(EFI_EVENT Event, VOID *Context) {
  // One signal can stand for several installations, so the loop fetches handles one at a time
  // until LocateHandle reports that none is left for this registration.
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    const EFI_STATUS Status =
        gBS->LocateHandle(ByRegisterNotify, &gEfiFirmwareVolume2ProtocolGuid, FvNotifyRegistration, &Size, &Handle);
    if (EFI_ERROR(Status)) return;
    // Each installation is reported once, so a volume that fails here, or finds no room in the
    // list below, is not looked at again by this loop and stays unlisted.
    if (!IsTrustedFv(Handle)) continue;
    if (EFI_ERROR(GrowTrustedFvList())) continue;
    // The list grows only in this notification at TPL_CALLBACK, which is what IsInTrustedFvList
    // relies on when it raises the level for its scan.
    TrustedFvList.Entries[TrustedFvList.Count++] = Handle;
  }
}

// Volumes installed from here on are never trusted.
static VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  // Clearing each event after closing it keeps a second run from closing it twice. Volumes already
  // listed keep their place.
  if (FvNotifyEvent != nullptr) {
    gBS->CloseEvent(FvNotifyEvent);
    FvNotifyEvent = nullptr;
  }
  if (ReadyToBootEvent != nullptr) {
    gBS->CloseEvent(ReadyToBootEvent);
    ReadyToBootEvent = nullptr;
  }
}

VOID StartFirmwareVolumeTracking() {
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr, &gEfiEventReadyToBootGuid,
                                    &Event))) {
    ReadyToBootEvent = Event;
  }
  // With TRUE the notification is also signalled at creation, so that volumes installed before
  // tracking began are judged too.
  FvNotifyEvent = CreateProtocolNotifyEvent(&gEfiFirmwareVolume2ProtocolGuid, TPL_CALLBACK, OnFirmwareVolumeInstalled,
                                            nullptr, &FvNotifyRegistration, TRUE);
}
