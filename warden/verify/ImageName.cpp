// Until the kit converts device paths to their named text forms, every node
// is written in the generic form the UEFI text syntax allows for any node,
// Path(type,subtype,hex data) with type and subtype in decimal, nodes separated by '/'.
#include "warden/verify/ImageName.h"

#include "kit/DevicePath.h"
#include "kit/Memory.h"

namespace {

#define MAX_NAME_PATH_BYTES 0x10000u

CHAR16 *PutText(CHAR16 *Out, const char *Text) {
  while (*Text != 0) *Out++ = static_cast<CHAR16>(*Text++);
  return Out;
}

CHAR16 *PutDecimal(CHAR16 *Out, UINTN Value) {
  if (Value >= 100) *Out++ = static_cast<CHAR16>(u'0' + Value / 100);
  if (Value >= 10) *Out++ = static_cast<CHAR16>(u'0' + Value / 10 % 10);
  *Out++ = static_cast<CHAR16>(u'0' + Value % 10);
  return Out;
}

CHAR16 *PutHex(CHAR16 *Out, UINTN Value, UINTN Digits) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (UINTN Index = Digits; Index > 0; --Index) *Out++ = static_cast<CHAR16>(Hex[(Value >> ((Index - 1) * 4)) & 0xF]);
  return Out;
}

// Characters of one node at most: "Path(" 3 digits "," 3 digits "," data ")" and a separator.
UINTN NodeChars(UINTN Length) { return 5 + 3 + 1 + 3 + 1 + 2 * (Length - 4) + 1 + 1; }

}  // namespace

CHAR16 *ImageNameText(const EFI_DEVICE_PATH_PROTOCOL *File) {
  if (File == nullptr || !IsDevicePathValid(File, MAX_NAME_PATH_BYTES)) return nullptr;
  UINTN Chars = 1;
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Node;
  DevicePathWalkInit(&Walk, File, MAX_NAME_PATH_BYTES);
  while (DevicePathWalkNext(&Walk, &Node) && !IsDevicePathEnd(Node)) Chars += NodeChars(DevicePathNodeLength(Node));
  CHAR16 *Text = static_cast<CHAR16 *>(AllocatePool(Chars * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  CHAR16 *Out = Text;
  DevicePathWalkInit(&Walk, File, MAX_NAME_PATH_BYTES);
  BOOLEAN Separate = FALSE;
  while (DevicePathWalkNext(&Walk, &Node) && !IsDevicePathEnd(Node)) {
    if (IsDevicePathEndInstance(Node)) {
      *Out++ = u',';  // instances are separated by commas
      Separate = FALSE;
      continue;
    }
    if (Separate) *Out++ = u'/';
    Separate = TRUE;
    Out = PutText(Out, "Path(");
    Out = PutDecimal(Out, DevicePathType(Node));
    *Out++ = u',';
    Out = PutDecimal(Out, DevicePathSubType(Node));
    *Out++ = u',';
    const UINT8 *Data = reinterpret_cast<const UINT8 *>(Node) + 4;
    for (UINTN Index = 0; Index + 4 < DevicePathNodeLength(Node); ++Index) Out = PutHex(Out, Data[Index], 2);
    *Out++ = u')';
  }
  *Out = 0;
  return Text;
}
