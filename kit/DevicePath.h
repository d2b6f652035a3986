// Device-path helpers. One walker serves every reader: it refuses a node
// shorter than its 4-byte header and a node running past the caller's bound,
// so a malformed path ends the walk instead of reading out of bounds.
#pragma once
#include "uefi/DevicePath.h"

UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node);
VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length);
VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node);
// Unchecked step to the following node; use only on a path already validated.
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node);

// The node walker. Start with DevicePathWalkInit; each DevicePathWalkNext
// yields the next node (End Entire included) or FALSE when the path is
// exhausted. Malformed is set when the walk stopped on a bad node.
struct DEVICE_PATH_WALK {
  const UINT8 *Next;   // next node to yield
  const UINT8 *Limit;  // one past the last readable byte (NULL = no bound)
  BOOLEAN Done;
  BOOLEAN Malformed;
};
VOID DevicePathWalkInit(DEVICE_PATH_WALK *Walk, const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);
BOOLEAN DevicePathWalkNext(DEVICE_PATH_WALK *Walk, const EFI_DEVICE_PATH_PROTOCOL **Node);

// A well-formed path within MaxSize bytes (0 = unbounded): every node at
// least 4 bytes, none past the bound, terminated by End Entire.
BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);
// Size in bytes including the End Entire node; 0 for NULL or a malformed path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Pool copy of a valid path; NULL for NULL, malformed or out of memory.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
