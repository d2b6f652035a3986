// Device-path node accessors, the bounded node walker and the routines built
// on it (validity, size, duplication).
#include "kit/DevicePath.h"

#include "kit/Memory.h"

UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type; }

UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->SubType; }

// The length is two bytes, low byte first, and counts the 4-byte header too: bytes 0x2C 0x01 give
// 0x12C, a node of 300 bytes.
UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

BOOLEAN IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE ? TRUE : FALSE;
}

BOOLEAN IsDevicePathNodeType(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return Node != nullptr && Node->Type == Type && Node->SubType == SubType ? TRUE : FALSE;
}

BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsDevicePathEndType(Node) && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE ? TRUE : FALSE;
}

BOOLEAN IsDevicePathEndInstance(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsDevicePathEndType(Node) && Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE ? TRUE : FALSE;
}

// Only the low 16 bits of Length are kept, so it must not exceed 0xFFFF.
VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  Node->Length[0] = static_cast<UINT8>(Length & 0xFF);
  Node->Length[1] = static_cast<UINT8>((Length >> 8) & 0xFF);
}

VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, END_DEVICE_PATH_LENGTH);
}

EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Node);
  // The step is the node's own length, so a length of 0 would return Node itself and a loop would
  // never advance.
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes + DevicePathNodeLength(Node)));
}

VOID DevicePathWalkInit(DEVICE_PATH_WALK *Walk, const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  const auto *Start = reinterpret_cast<const UINT8 *>(Path);
  Walk->Start = Start;
  Walk->Next = Start;
  Walk->Limit = nullptr;
  Walk->Done = Path == nullptr ? TRUE : FALSE;
  Walk->Malformed = FALSE;
  if (Path == nullptr || MaxSize == 0) return;
  // A bound reaching past the top of the address space is no bound at all.
  const UINTN Address = reinterpret_cast<UINTN>(Start);
  // Written as a subtraction so that the test itself cannot wrap. On this return Limit stays NULL,
  // which makes the walk unbounded.
  if (MaxSize > ~static_cast<UINTN>(0) - Address) return;
  Walk->Limit = Start + MaxSize;
}

// Bytes that may still be read at Walk->Next.
static UINTN WalkRemaining(const DEVICE_PATH_WALK *Walk) {
  const UINTN Next = reinterpret_cast<UINTN>(Walk->Next);
  // With no limit, the distance to the top of the address space stands in, so the length check in
  // DevicePathWalkNext still keeps Next from wrapping.
  if (Walk->Limit == nullptr) return ~static_cast<UINTN>(0) - Next;
  return reinterpret_cast<UINTN>(Walk->Limit) - Next;
}

// Returns FALSE so that DevicePathWalkNext can return it directly; Done makes later calls stop at
// once.
static BOOLEAN WalkStop(DEVICE_PATH_WALK *Walk) {
  Walk->Done = TRUE;
  Walk->Malformed = TRUE;
  return FALSE;
}

BOOLEAN DevicePathWalkNext(DEVICE_PATH_WALK *Walk, const EFI_DEVICE_PATH_PROTOCOL **Node) {
  if (Walk->Done) return FALSE;
  const UINTN Remaining = WalkRemaining(Walk);
  // Running out of bytes before End Entire is as malformed as a bad node.
  if (Remaining < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return WalkStop(Walk);
  const auto *Current = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Walk->Next);
  const UINTN Length = DevicePathNodeLength(Current);
  // A length below 4 would leave Next inside this header, and one above Remaining would carry it
  // past Limit: with 10 bytes left, a length of 12 ends the walk.
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Remaining) return WalkStop(Walk);
  // Next moves before the node is handed out, so DevicePathWalkOffset already counts the node just
  // yielded.
  Walk->Next += Length;
  // End Entire is still yielded; Done takes effect on the following call. End Instance does not
  // set it, so the walk goes on through later instances.
  if (IsDevicePathEnd(Current)) Walk->Done = TRUE;
  *Node = Current;
  return TRUE;
}

UINTN DevicePathWalkOffset(const DEVICE_PATH_WALK *Walk) { return static_cast<UINTN>(Walk->Next - Walk->Start); }

// Walks the whole path; its size when it is well formed, else 0.
static UINTN ValidPathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  if (Path == nullptr) return 0;
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  DevicePathWalkInit(&Walk, Path, MaxSize);
  while (DevicePathWalkNext(&Walk, &Node)) {
    if (!IsDevicePathEnd(Node)) continue;
    // The walker accepts an End Entire node longer than 4 bytes, so its exact length is checked
    // here.
    if (DevicePathNodeLength(Node) != END_DEVICE_PATH_LENGTH) return 0;
    // Next is now just past End Entire: a 12-byte node and the end node give 16.
    return DevicePathWalkOffset(&Walk);
  }
  return 0;
}

BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  // A valid path holds at least its 4-byte end node, so 0 can only mean failure.
  return ValidPathSize(Path, MaxSize) != 0 ? TRUE : FALSE;
}

// No bound is passed, so the walk relies on the path's own node lengths and End Entire to stop.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) { return ValidPathSize(Path, 0); }

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Size = GetDevicePathSize(Path);
  if (Size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, Path));
}
