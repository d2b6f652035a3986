// Origin classification: the first node of the path that has a rule decides,
// through that rule's classifier, even when the classifier says unknown.
#include "warden/dispatch/Origin.h"

#include "kit/DevicePath.h"
#include "kit/Entry.h"
#include "kit/Memory.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/BlockIo2.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/PciIo.h"
#include "warden/dispatch/TrustedFv.h"

// Finds the origin of an image by walking its device path and handing over to the classifier of
// the first node that matches a row of the rule table. Except for the network rule, a classifier
// does not take the node at its word: it asks FindProtocolOnPath which handle covers the start of
// the path. The firmware and option ROM classifiers also check that the uncovered rest begins at
// the node they expect. Where nothing confirms the claim the answer is ORIGIN_UNKNOWN.
// ClassifyFvFile relies on the volume list kept by the tracking module, so a volume must be
// recorded there before its files count as firmware.
typedef ImageOrigin (*ORIGIN_CLASSIFIER)(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node);

struct OriginRule {
  UINT8 NodeType;
  UINT8 NodeSubType;
  ORIGIN_CLASSIFIER Classifier;  // NULL ends the table
};

// A 4-byte node header plus a 16-byte GUID: a vendor node with no data behind the GUID.
#define VENDOR_NODE_LENGTH 20u

VOID *FindProtocolOnPath(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID *Protocol,
                         const EFI_DEVICE_PATH_PROTOCOL **Remaining, EFI_HANDLE *Handle) {
  // LocateDevicePath moves the pointer it is given past the nodes the handle covers, so it works
  // on a local copy. The caller's Path stays at the first node, and the outputs stay NULL unless
  // every step succeeds.
  auto *Cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Found = nullptr;
  VOID *Interface = nullptr;
  *Remaining = nullptr;
  *Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(Protocol, &Cursor, &Found))) return nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Found, Protocol, &Interface))) return nullptr;
  if (Interface == nullptr) return nullptr;
  *Remaining = Cursor;
  *Handle = Found;
  return Interface;
}

// The node after Node (NULL after End Entire). Only used on paths that
// ClassifyImageOrigin has already found well formed.
static const EFI_DEVICE_PATH_PROTOCOL *NodeAfter(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Current = nullptr;
  DevicePathWalkInit(&Walk, Node, 0);
  // The first step yields Node itself, the second the node behind it.
  if (!DevicePathWalkNext(&Walk, &Current)) return nullptr;
  if (!DevicePathWalkNext(&Walk, &Current)) return nullptr;
  return Current;
}

static ImageOrigin ClassifyFvFile(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE FvHandle = nullptr;
  if (FindProtocolOnPath(Path, &gEfiFirmwareVolume2ProtocolGuid, &Remaining, &FvHandle) == nullptr) {
    return ORIGIN_UNKNOWN;
  }
  // Nested volume nodes belong to the one volume path.
  const EFI_DEVICE_PATH_PROTOCOL *File = NodeAfter(Node);
  while (IsDevicePathNodeType(File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP)) File = NodeAfter(File);
  if (File == nullptr || File != Remaining) return ORIGIN_UNKNOWN;
  if (!IsDevicePathNodeType(File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) return ORIGIN_UNKNOWN;
  if (!IsDevicePathNodeType(NodeAfter(File), END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE))
    return ORIGIN_UNKNOWN;
  return IsInTrustedFvList(FvHandle) ? ORIGIN_FIRMWARE : ORIGIN_UNKNOWN;
}

static ImageOrigin ClassifyPciRom(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE PciHandle = nullptr;
  auto *PciIo =
      static_cast<EFI_PCI_IO_PROTOCOL *>(FindProtocolOnPath(Path, &gEfiPciIoProtocolGuid, &Remaining, &PciHandle));
  if (PciIo == nullptr) return ORIGIN_UNKNOWN;
  if (Remaining != Node) return ORIGIN_UNKNOWN;
  if (!IsDevicePathNodeType(NodeAfter(Node), END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE))
    return ORIGIN_UNKNOWN;
  UINT64 Attributes = 0;
  if (EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Attributes))) return ORIGIN_UNKNOWN;
  return (Attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0 ? ORIGIN_FIRMWARE : ORIGIN_OPTION_ROM;
}

// A memory-mapped node is either a PCI ROM image or a memory-mapped volume
// followed by a firmware file node.
static ImageOrigin ClassifyMappedImage(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The order costs nothing for volumes: with a file node behind the mapped node, ClassifyPciRom
  // fails its test for the end node and the volume rule gets its turn.
  const ImageOrigin Origin = ClassifyPciRom(Path, Node);
  if (Origin != ORIGIN_UNKNOWN) return Origin;
  return ClassifyFvFile(Path, Node);
}

static ImageOrigin OriginOfMedia(const EFI_BLOCK_IO_MEDIA *Media) {
  return Media->RemovableMedia != 0 ? ORIGIN_REMOVABLE_MEDIA : ORIGIN_FIXED_MEDIA;
}

static ImageOrigin ClassifyMediaFile(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Device = nullptr;
  auto *BlockIo =
      static_cast<EFI_BLOCK_IO_PROTOCOL *>(FindProtocolOnPath(Path, &gEfiBlockIoProtocolGuid, &Remaining, &Device));
  // A block device without a media record cannot say what it is.
  if (BlockIo != nullptr && BlockIo->Media != nullptr) return OriginOfMedia(BlockIo->Media);
  auto *BlockIo2 =
      static_cast<EFI_BLOCK_IO2_PROTOCOL *>(FindProtocolOnPath(Path, &gEfiBlockIo2ProtocolGuid, &Remaining, &Device));
  if (BlockIo2 != nullptr && BlockIo2->Media != nullptr) return OriginOfMedia(BlockIo2->Media);
  return ORIGIN_UNKNOWN;
}

static ImageOrigin ClassifyVendorLoadFile(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node != Path || DevicePathNodeLength(Node) != VENDOR_NODE_LENGTH) return ORIGIN_UNKNOWN;
  EFI_GUID Vendor;
  CopyMem(&Vendor, reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(Vendor));
  if (!CompareGuid(&Vendor, &gFirmwareLoadFileGuid)) return ORIGIN_UNKNOWN;
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE LoadFileHandle = nullptr;
  if (FindProtocolOnPath(Path, &gEfiLoadFileProtocolGuid, &Remaining, &LoadFileHandle) == nullptr) {
    return ORIGIN_UNKNOWN;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Reached = NodeAfter(Node);
  if (Reached == nullptr || Reached != Remaining) return ORIGIN_UNKNOWN;
  if (IsDevicePathNodeType(Reached, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) Reached = NodeAfter(Reached);
  return IsDevicePathNodeType(Reached, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE) ? ORIGIN_FIRMWARE
                                                                                             : ORIGIN_UNKNOWN;
}

static ImageOrigin ClassifyNetwork(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // Decided by the node alone, without any protocol lookup; network images share the answer for
  // removable media.
  return ORIGIN_REMOVABLE_MEDIA;
}

// No two rows share a type and subtype, so the order of nodes in the path decides, not the order
// of rows. A path with a MAC address node ahead of a file path node is classified as network. New
// rows belong above the NULL row, where FindOriginRule stops.
static constexpr OriginRule OriginRuleTable[] = {
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, ClassifyFvFile},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, ClassifyMappedImage},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, ClassifyPciRom},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, ClassifyMediaFile},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, ClassifyVendorLoadFile},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, ClassifyNetwork},
    {0, 0, nullptr},
};

static const OriginRule *FindOriginRule(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  for (const OriginRule *Rule = OriginRuleTable; Rule->Classifier != nullptr; ++Rule) {
    if (IsDevicePathNodeType(Node, Rule->NodeType, Rule->NodeSubType)) return Rule;
  }
  return nullptr;
}

ImageOrigin ClassifyImageOrigin(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The classifiers step between nodes and the core's LocateDevicePath walks
  // the whole path, so a malformed path is refused before either runs.
  if (!IsDevicePathValid(Path, 0)) return ORIGIN_UNKNOWN;
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  DevicePathWalkInit(&Walk, Path, 0);
  while (DevicePathWalkNext(&Walk, &Node)) {
    if (IsDevicePathEnd(Node)) break;
    const OriginRule *Rule = FindOriginRule(Node);
    if (Rule != nullptr) return Rule->Classifier(Path, Node);
  }
  return ORIGIN_UNKNOWN;
}
