// Device-path helpers. One walker serves every reader: it refuses a node
// shorter than its 4-byte header and a node running past the caller's bound,
// so a malformed path ends the walk instead of reading out of bounds.
#pragma once
#include "uefi/DevicePath.h"

UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
// Type 0x7F: End Entire or End Instance.
BOOLEAN IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL *Node);
// Node has this type and subtype; FALSE for NULL.
BOOLEAN IsDevicePathNodeType(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType);
// End Entire (0x7F/0xFF).
BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node);
// End Instance (0x7F/0x01).
BOOLEAN IsDevicePathEndInstance(const EFI_DEVICE_PATH_PROTOCOL *Node);
VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length);
VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node);
// Unchecked step to the following node; use only on a path already validated.
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node);

// The node walker. Start with DevicePathWalkInit; each DevicePathWalkNext
// yields the next node (End Instance nodes and the final End Entire included)
// or FALSE when the path is exhausted. Malformed is set when the walk stopped
// on a bad node; Done is set once End Entire was yielded or a bad node seen.
//
//   DEVICE_PATH_WALK Walk;
//   const EFI_DEVICE_PATH_PROTOCOL *Node;
//   DevicePathWalkInit(&Walk, Path, PathSize);
//   while (DevicePathWalkNext(&Walk, &Node)) {
//     if (IsDevicePathEnd(Node)) break;
//     ...
//   }
//
// After the loop, Walk.Malformed tells a clean end from a broken path.
struct DEVICE_PATH_WALK {
  const UINT8 *Next;   // next node to yield
  const UINT8 *Limit;  // one past the last readable byte (NULL = no bound)
  BOOLEAN Done;
  BOOLEAN Malformed;
  const UINT8 *Start;  // first node of the path
};
// MaxSize 0 = no bound. A NULL Path yields nothing and is not malformed.
VOID DevicePathWalkInit(DEVICE_PATH_WALK *Walk, const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);
BOOLEAN DevicePathWalkNext(DEVICE_PATH_WALK *Walk, const EFI_DEVICE_PATH_PROTOCOL **Node);
// Bytes from the start of the path to the next node to yield; after End
// Entire was yielded, the size of the whole path.
UINTN DevicePathWalkOffset(const DEVICE_PATH_WALK *Walk);

// A well-formed path within MaxSize bytes (0 = unbounded): every node at
// least 4 bytes, none past the bound, terminated by End Entire of length 4.
BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);
// Size in bytes including the End Entire node; 0 for NULL or a malformed path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Pool copy of a valid path; NULL for NULL, malformed or out of memory.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
