// Device path to text. One row per node kind maps its type and subtype to a
// writer of its body; a writer returns FALSE when the body does not have the
// kind's layout or its short form would not read back as the same bytes,
// and the node is then written in the generic Path form. Every writer is
// handed the body and its size from the walker and reads only within it.
#include "kit/DevicePathText.h"

#include "kit/DevicePath.h"
#include "kit/Memory.h"

namespace {

// Text being written: characters past Capacity are counted, not stored, so
// one pass both measures and writes.
struct TEXT_OUT {
  CHAR16 *Buffer;
  UINTN Capacity;  // characters that may be stored
  UINTN Used;      // characters written or counted so far
};

VOID PutChar(TEXT_OUT *Out, CHAR16 Char) {
  if (Out->Used < Out->Capacity) Out->Buffer[Out->Used] = Char;
  Out->Used++;
}

VOID PutAscii(TEXT_OUT *Out, const char *Text) {
  while (*Text != 0) PutChar(Out, static_cast<CHAR16>(*Text++));
}

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

VOID PutDecimal(TEXT_OUT *Out, UINT64 Value) {
  CHAR16 Digits[20];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) PutChar(Out, Digits[--Count]);
}

// Hex digits without leading zeros (at least MinDigits).
VOID PutHexDigits(TEXT_OUT *Out, UINT64 Value, UINTN MinDigits) {
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) ++Digits;
  if (Digits < MinDigits) Digits = MinDigits;
  while (Digits > 0) {
    --Digits;
    PutChar(Out, static_cast<CHAR16>(HEX_DIGITS[(Value >> (4 * Digits)) & 0xF]));
  }
}

// 0x-prefixed, upper case: 0x1F.
VOID PutHex(TEXT_OUT *Out, UINT64 Value) {
  PutAscii(Out, "0x");
  PutHexDigits(Out, Value, 1);
}

VOID PutHexBytes(TEXT_OUT *Out, const UINT8 *Bytes, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) PutHexDigits(Out, Bytes[Index], 2);
}

UINT64 ReadLe(const UINT8 *Bytes, UINTN Size) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Size; ++Index) Value |= static_cast<UINT64>(Bytes[Index]) << (8 * Index);
  return Value;
}

// The registry form, upper case: 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.
VOID PutGuid(TEXT_OUT *Out, const UINT8 *Bytes) {
  PutHexDigits(Out, ReadLe(Bytes, 4), 8);
  PutChar(Out, u'-');
  PutHexDigits(Out, ReadLe(Bytes + 4, 2), 4);
  PutChar(Out, u'-');
  PutHexDigits(Out, ReadLe(Bytes + 6, 2), 4);
  PutChar(Out, u'-');
  PutHexBytes(Out, Bytes + 8, 2);
  PutChar(Out, u'-');
  PutHexBytes(Out, Bytes + 10, 6);
}

VOID PutIpv4(TEXT_OUT *Out, const UINT8 *Address) {
  for (UINTN Index = 0; Index < 4; ++Index) {
    if (Index > 0) PutChar(Out, u'.');
    PutDecimal(Out, Address[Index]);
  }
}

// Eight groups, the longest run of two or more zero groups written as "::".
VOID PutIpv6(TEXT_OUT *Out, const UINT8 *Address) {
  UINT16 Groups[8];
  for (UINTN Index = 0; Index < 8; ++Index)
    Groups[Index] = static_cast<UINT16>((Address[2 * Index] << 8) | Address[2 * Index + 1]);
  UINTN RunStart = 8, RunLength = 0;
  for (UINTN Index = 0; Index < 8;) {
    UINTN End = Index;
    while (End < 8 && Groups[End] == 0) ++End;
    if (End - Index > RunLength && End - Index >= 2) {
      RunStart = Index;
      RunLength = End - Index;
    }
    Index = End == Index ? Index + 1 : End;
  }
  for (UINTN Index = 0; Index < 8; ++Index) {
    if (Index == RunStart) {
      PutAscii(Out, "::");
      Index += RunLength - 1;
      continue;
    }
    if (Index > 0 && Index != RunStart + RunLength) PutChar(Out, u':');
    UINT64 Group = Groups[Index];
    // Lower case, as addresses are usually written.
    UINTN Digits = 1;
    while (Digits < 4 && (Group >> (4 * Digits)) != 0) ++Digits;
    while (Digits > 0) {
      --Digits;
      PutChar(Out, static_cast<CHAR16>("0123456789abcdef"[(Group >> (4 * Digits)) & 0xF]));
    }
  }
}

// EISA-compressed PNP identifiers as text (PNP0A03); other values in hex.
VOID PutAcpiId(TEXT_OUT *Out, UINT32 Id) {
  const UINT32 Letters[3] = {(Id >> 10) & 0x1F, (Id >> 5) & 0x1F, Id & 0x1F};
  BOOLEAN Eisa = (Id & 0x8000) == 0 ? TRUE : FALSE;
  for (UINT32 Letter : Letters)
    if (Letter < 1 || Letter > 26) Eisa = FALSE;
  if (!Eisa) {
    PutHex(Out, Id);
    return;
  }
  for (UINT32 Letter : Letters) PutChar(Out, static_cast<CHAR16>(u'@' + Letter));
  PutHexDigits(Out, Id >> 16, 4);
}

// A text argument that reads back unchanged: printable ASCII without the
// separators of the syntax and without blanks at its ends (arguments are
// trimmed when read).
BOOLEAN IsPlainArgument(const UINT8 *Text, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) {
    const UINT8 Char = Text[Index];
    if (Char < 0x20 || Char >= 0x7F || Char == ',' || Char == '(' || Char == ')') return FALSE;
  }
  if (Size > 0 && (Text[0] == ' ' || Text[Size - 1] == ' ')) return FALSE;
  return TRUE;
}

VOID PutBytesAsText(TEXT_OUT *Out, const UINT8 *Text, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) PutChar(Out, static_cast<CHAR16>(Text[Index]));
}

// Length of the NUL-terminated string at Text within Size bytes, or Size
// when there is no NUL.
UINTN AsciiLength(const UINT8 *Text, UINTN Size) {
  UINTN Length = 0;
  while (Length < Size && Text[Length] != 0) ++Length;
  return Length;
}

typedef BOOLEAN (*NODE_WRITER)(TEXT_OUT *Out, const UINT8 *Body, UINTN Size);

// Nodes whose text is Name(field,...) with every field a little-endian
// number in hex: one row each, written by one routine.
struct HEX_FIELD {
  UINT8 Offset;
  UINT8 Width;
};
struct HEX_NODE {
  const char *Name;
  UINT8 BodySize;
  UINT8 FieldCount;
  HEX_FIELD Fields[3];
};

template <const HEX_NODE &Node>
BOOLEAN WriteHexNode(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size != Node.BodySize) return FALSE;
  PutAscii(Out, Node.Name);
  PutChar(Out, u'(');
  for (UINTN Index = 0; Index < Node.FieldCount; ++Index) {
    if (Index != 0) PutChar(Out, u',');
    PutHex(Out, ReadLe(Body + Node.Fields[Index].Offset, Node.Fields[Index].Width));
  }
  PutChar(Out, u')');
  return TRUE;
}

// Pci(Device,Function): the function byte comes first in the node.
constexpr HEX_NODE PCI_NODE = {"Pci", 2, 2, {{1, 1}, {0, 1}}};
constexpr HEX_NODE PCCARD_NODE = {"PcCard", 1, 1, {{0, 1}}};
constexpr HEX_NODE CTRL_NODE = {"Ctrl", 4, 1, {{0, 4}}};
constexpr HEX_NODE BMC_NODE = {"BMC", 9, 2, {{0, 1}, {1, 8}}};
constexpr HEX_NODE SCSI_NODE = {"Scsi", 4, 2, {{0, 2}, {2, 2}}};
constexpr HEX_NODE USB_NODE = {"USB", 2, 2, {{0, 1}, {1, 1}}};
constexpr HEX_NODE SATA_NODE = {"Sata", 6, 3, {{0, 2}, {2, 2}, {4, 2}}};
constexpr HEX_NODE CDROM_NODE = {"CDROM", 20, 3, {{0, 4}, {4, 8}, {12, 8}}};

// ---- hardware ----

// Name(Type,Start,End) with a 4-byte first field; a range that ends below its
// start is no range the text accepts.
BOOLEAN WriteRange(TEXT_OUT *Out, const char *Name, const UINT8 *Body, UINTN Size, BOOLEAN FirstIsReserved) {
  if (Size != 20) return FALSE;
  const UINT64 First = ReadLe(Body, 4), Start = ReadLe(Body + 4, 8), End = ReadLe(Body + 12, 8);
  if (End < Start || (FirstIsReserved && First != 0)) return FALSE;
  PutAscii(Out, Name);
  PutChar(Out, u'(');
  if (!FirstIsReserved) {
    PutHex(Out, First);
    PutChar(Out, u',');
  }
  PutHex(Out, Start);
  PutChar(Out, u',');
  PutHex(Out, End);
  PutChar(Out, u')');
  return TRUE;
}

BOOLEAN WriteMemoryMapped(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  return WriteRange(Out, "MemoryMapped", Body, Size, FALSE);
}

BOOLEAN WriteVendor(TEXT_OUT *Out, const char *Name, const UINT8 *Body, UINTN Size) {
  if (Size < sizeof(EFI_GUID)) return FALSE;
  PutAscii(Out, Name);
  PutChar(Out, u'(');
  PutGuid(Out, Body);
  if (Size > sizeof(EFI_GUID)) {
    PutChar(Out, u',');
    PutHexBytes(Out, Body + sizeof(EFI_GUID), Size - sizeof(EFI_GUID));
  }
  PutChar(Out, u')');
  return TRUE;
}

BOOLEAN WriteVenHw(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) { return WriteVendor(Out, "VenHw", Body, Size); }

// ---- ACPI ----

constexpr UINT32 PCI_ROOT_HID = 0x0A0341D0;   // PNP0A03
constexpr UINT32 PCIE_ROOT_HID = 0x0A0841D0;  // PNP0A08

BOOLEAN WriteAcpi(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size != 8) return FALSE;
  const UINT32 Hid = static_cast<UINT32>(ReadLe(Body, 4)), Uid = static_cast<UINT32>(ReadLe(Body + 4, 4));
  if (Hid == PCI_ROOT_HID || Hid == PCIE_ROOT_HID) {
    PutAscii(Out, Hid == PCI_ROOT_HID ? "PciRoot(" : "PcieRoot(");
  } else {
    PutAscii(Out, "Acpi(");
    PutAcpiId(Out, Hid);
    PutChar(Out, u',');
  }
  PutHex(Out, Uid);
  PutChar(Out, u')');
  return TRUE;
}

// HID, UID, CID, then the HID, UID and CID strings, each NUL-terminated,
// filling the body exactly. AcpiExp when only the UID string is set.
BOOLEAN WriteAcpiEx(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size < 12) return FALSE;
  const UINT8 *Strings[3];
  UINTN Lengths[3];
  UINTN At = 12;
  for (UINTN Index = 0; Index < 3; ++Index) {
    Strings[Index] = Body + At;
    Lengths[Index] = AsciiLength(Body + At, Size - At);
    if (Lengths[Index] == Size - At) return FALSE;  // no NUL inside the body
    if (!IsPlainArgument(Strings[Index], Lengths[Index])) return FALSE;
    At += Lengths[Index] + 1;
  }
  if (At != Size) return FALSE;
  const UINT32 Hid = static_cast<UINT32>(ReadLe(Body, 4)), Uid = static_cast<UINT32>(ReadLe(Body + 4, 4)),
               Cid = static_cast<UINT32>(ReadLe(Body + 8, 4));
  const UINTN HidStr = 0, UidStr = 1, CidStr = 2;
  const BOOLEAN Short = Uid == 0 && Lengths[HidStr] == 0 && Lengths[CidStr] == 0 && Lengths[UidStr] != 0;
  PutAscii(Out, Short ? "AcpiExp(" : "AcpiEx(");
  PutAcpiId(Out, Hid);
  PutChar(Out, u',');
  PutAcpiId(Out, Cid);
  PutChar(Out, u',');
  if (!Short) {
    PutHex(Out, Uid);
    PutChar(Out, u',');
    PutBytesAsText(Out, Strings[HidStr], Lengths[HidStr]);
    PutChar(Out, u',');
    PutBytesAsText(Out, Strings[CidStr], Lengths[CidStr]);
    PutChar(Out, u',');
  }
  PutBytesAsText(Out, Strings[UidStr], Lengths[UidStr]);
  PutChar(Out, u')');
  return TRUE;
}

BOOLEAN WriteAcpiAdr(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size == 0 || Size % 4 != 0) return FALSE;
  PutAscii(Out, "AcpiAdr(");
  for (UINTN At = 0; At < Size; At += 4) {
    if (At > 0) PutChar(Out, u',');
    PutHex(Out, ReadLe(Body + At, 4));
  }
  PutChar(Out, u')');
  return TRUE;
}

// ---- messaging ----

BOOLEAN WriteAta(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size != 4) return FALSE;
  PutAscii(Out, "Ata(");
  if (Body[0] <= 1) {
    PutAscii(Out, Body[0] == 0 ? "Primary" : "Secondary");
  } else {
    PutHex(Out, Body[0]);
  }
  PutChar(Out, u',');
  if (Body[1] <= 1) {
    PutAscii(Out, Body[1] == 0 ? "Master" : "Slave");
  } else {
    PutHex(Out, Body[1]);
  }
  PutChar(Out, u',');
  PutHex(Out, ReadLe(Body + 2, 2));
  PutChar(Out, u')');
  return TRUE;
}

BOOLEAN WriteVenMsg(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) { return WriteVendor(Out, "VenMsg", Body, Size); }

BOOLEAN WriteMac(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size != 33) return FALSE;
  // Ethernet-style interface types use six bytes of the field; the short
  // form only when the rest is zero, so that the text reads back.
  BOOLEAN RestZero = TRUE;
  for (UINTN Index = 6; Index < 32; ++Index)
    if (Body[Index] != 0) RestZero = FALSE;
  PutAscii(Out, "MAC(");
  PutHexBytes(Out, Body, Body[32] <= 1 && RestZero ? 6 : 32);
  PutChar(Out, u',');
  PutHex(Out, Body[32]);
  PutChar(Out, u')');
  return TRUE;
}

VOID PutProtocol(TEXT_OUT *Out, UINT64 Protocol) {
  if (Protocol == 17) {
    PutAscii(Out, "UDP");
  } else if (Protocol == 6) {
    PutAscii(Out, "TCP");
  } else {
    PutHex(Out, Protocol);
  }
}

// IPv4(Remote[:Port],Protocol,Static|DHCP,Local[:Port],Gateway,Mask)
BOOLEAN WriteIpv4(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size != 23) return FALSE;
  const UINT64 LocalPort = ReadLe(Body + 8, 2), RemotePort = ReadLe(Body + 10, 2), Protocol = ReadLe(Body + 12, 2);
  const UINT8 Static = Body[14];
  PutAscii(Out, "IPv4(");
  PutIpv4(Out, Body + 4);
  if (RemotePort != 0) {
    PutChar(Out, u':');
    PutDecimal(Out, RemotePort);
  }
  PutChar(Out, u',');
  PutProtocol(Out, Protocol);
  PutChar(Out, u',');
  if (Static <= 1) {
    PutAscii(Out, Static == 1 ? "Static" : "DHCP");
  } else {
    PutHex(Out, Static);
  }
  PutChar(Out, u',');
  PutIpv4(Out, Body);
  if (LocalPort != 0) {
    PutChar(Out, u':');
    PutDecimal(Out, LocalPort);
  }
  PutChar(Out, u',');
  PutIpv4(Out, Body + 15);
  PutChar(Out, u',');
  PutIpv4(Out, Body + 19);
  PutChar(Out, u')');
  return TRUE;
}

// IPv6(Remote,Protocol,Origin,Local,Gateway,PrefixLength). The text form has
// no ports, so a node with a port set is written in the generic form.
BOOLEAN WriteIpv6(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size != 56) return FALSE;
  const UINT64 LocalPort = ReadLe(Body + 32, 2), RemotePort = ReadLe(Body + 34, 2), Protocol = ReadLe(Body + 36, 2);
  const UINT8 Origin = Body[38], PrefixLength = Body[39];
  if (LocalPort != 0 || RemotePort != 0) return FALSE;
  static const char *const Origins[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
  PutAscii(Out, "IPv6(");
  PutIpv6(Out, Body + 16);
  PutChar(Out, u',');
  PutProtocol(Out, Protocol);
  PutChar(Out, u',');
  if (Origin < 3) {
    PutAscii(Out, Origins[Origin]);
  } else {
    PutHex(Out, Origin);
  }
  PutChar(Out, u',');
  PutIpv6(Out, Body);
  PutChar(Out, u',');
  PutIpv6(Out, Body + 40);
  PutChar(Out, u',');
  PutHex(Out, PrefixLength);
  PutChar(Out, u')');
  return TRUE;
}

// NVMe(NamespaceId,EUI-64 as hyphen-separated bytes in node order).
BOOLEAN WriteNvme(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size != 12) return FALSE;
  PutAscii(Out, "NVMe(");
  PutHex(Out, ReadLe(Body, 4));
  PutChar(Out, u',');
  for (UINTN Index = 0; Index < 8; ++Index) {
    if (Index > 0) PutChar(Out, u'-');
    PutHexDigits(Out, Body[4 + Index], 2);
  }
  PutChar(Out, u')');
  return TRUE;
}

BOOLEAN WriteUri(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index)
    if (Body[Index] < 0x20 || Body[Index] >= 0x7F || Body[Index] == '(' || Body[Index] == ')') return FALSE;
  PutAscii(Out, "Uri(");
  PutBytesAsText(Out, Body, Size);
  PutChar(Out, u')');
  return TRUE;
}

// ---- media ----

BOOLEAN WriteHardDrive(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size != 38) return FALSE;
  const UINT8 *Signature = Body + 20;
  const UINT8 MbrType = Body[36], SignatureType = Body[37];
  const BOOLEAN Gpt = MbrType == 2 && SignatureType == 2;
  if (!Gpt) {
    if (MbrType != 1 || SignatureType != 1) return FALSE;
    // An MBR signature is four bytes; anything beyond would be lost.
    for (UINTN Index = 4; Index < 16; ++Index)
      if (Signature[Index] != 0) return FALSE;
  }
  PutAscii(Out, "HD(");
  PutDecimal(Out, ReadLe(Body, 4));
  PutAscii(Out, Gpt ? ",GPT," : ",MBR,");
  if (Gpt) {
    PutGuid(Out, Signature);
  } else {
    PutHex(Out, ReadLe(Signature, 4));
  }
  PutChar(Out, u',');
  PutHex(Out, ReadLe(Body + 4, 8));
  PutChar(Out, u',');
  PutHex(Out, ReadLe(Body + 12, 8));
  PutChar(Out, u')');
  return TRUE;
}

BOOLEAN WriteVenMedia(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) { return WriteVendor(Out, "VenMedia", Body, Size); }

BOOLEAN IsHighSurrogate(UINT16 Unit) { return Unit >= 0xD800 && Unit <= 0xDBFF ? TRUE : FALSE; }
BOOLEAN IsLowSurrogate(UINT16 Unit) { return Unit >= 0xDC00 && Unit <= 0xDFFF ? TRUE : FALSE; }

// A file name: NUL-terminated UTF-16 filling the body, not empty, no inner
// NUL, surrogates paired. Written bare when it starts with '\' and holds no
// '/' (which would end it) and no blank at its end (a path's text is trimmed),
// else as File(name) unless parentheses would unbalance it.
BOOLEAN WriteFilePath(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size < 4 || Size % 2 != 0) return FALSE;
  const UINTN Units = Size / 2 - 1;
  if (ReadLe(Body + 2 * Units, 2) != 0) return FALSE;
  BOOLEAN HasSlash = FALSE, HasParen = FALSE;
  for (UINTN Index = 0; Index < Units; ++Index) {
    const UINT16 Unit = static_cast<UINT16>(ReadLe(Body + 2 * Index, 2));
    if (Unit == 0 || IsLowSurrogate(Unit)) return FALSE;
    if (IsHighSurrogate(Unit)) {
      if (Index + 1 >= Units || !IsLowSurrogate(static_cast<UINT16>(ReadLe(Body + 2 * Index + 2, 2)))) return FALSE;
      ++Index;
      continue;
    }
    if (Unit == u'/') HasSlash = TRUE;
    if (Unit == u'(' || Unit == u')') HasParen = TRUE;
  }
  const UINT16 First = static_cast<UINT16>(ReadLe(Body, 2));
  const UINT16 Last = static_cast<UINT16>(ReadLe(Body + 2 * (Units - 1), 2));
  const BOOLEAN Bare = First == u'\\' && !HasSlash && Last != u' ' && Last != u'\t';
  if (!Bare && HasParen) return FALSE;
  if (!Bare) PutAscii(Out, "File(");
  for (UINTN Index = 0; Index < Units; ++Index) PutChar(Out, static_cast<CHAR16>(ReadLe(Body + 2 * Index, 2)));
  if (!Bare) PutChar(Out, u')');
  return TRUE;
}

BOOLEAN WriteGuidNode(TEXT_OUT *Out, const char *Name, const UINT8 *Body, UINTN Size) {
  if (Size != sizeof(EFI_GUID)) return FALSE;
  PutAscii(Out, Name);
  PutChar(Out, u'(');
  PutGuid(Out, Body);
  PutChar(Out, u')');
  return TRUE;
}

BOOLEAN WriteMedia(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) { return WriteGuidNode(Out, "Media", Body, Size); }
BOOLEAN WriteFvFile(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) { return WriteGuidNode(Out, "FvFile", Body, Size); }
BOOLEAN WriteFv(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) { return WriteGuidNode(Out, "Fv", Body, Size); }

BOOLEAN WriteOffset(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  return WriteRange(Out, "Offset", Body, Size, TRUE);
}

// ---- BIOS boot specification ----

// BBS(Type,Description,Flags)
BOOLEAN WriteBbs(TEXT_OUT *Out, const UINT8 *Body, UINTN Size) {
  if (Size < 5) return FALSE;
  const UINTN Length = AsciiLength(Body + 4, Size - 4);
  if (Length + 5 != Size || !IsPlainArgument(Body + 4, Length)) return FALSE;
  static const char *const Types[] = {"Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
  const UINT64 Type = ReadLe(Body, 2);
  PutAscii(Out, "BBS(");
  if (Type >= 1 && Type <= 6) {
    PutAscii(Out, Types[Type - 1]);
  } else {
    PutHex(Out, Type);
  }
  PutChar(Out, u',');
  PutBytesAsText(Out, Body + 4, Length);
  PutChar(Out, u',');
  PutHex(Out, ReadLe(Body + 2, 2));
  PutChar(Out, u')');
  return TRUE;
}

struct NODE_TEXT {
  UINT8 Type;
  UINT8 SubType;
  NODE_WRITER Write;
};

constexpr NODE_TEXT NODE_TEXTS[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, WriteHexNode<PCI_NODE>},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, WriteHexNode<PCCARD_NODE>},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, WriteMemoryMapped},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, WriteVenHw},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, WriteHexNode<CTRL_NODE>},
    {HARDWARE_DEVICE_PATH, 0x06, WriteHexNode<BMC_NODE>},
    {ACPI_DEVICE_PATH, ACPI_DP, WriteAcpi},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, WriteAcpiEx},
    {ACPI_DEVICE_PATH, 0x03, WriteAcpiAdr},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, WriteAta},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, WriteHexNode<SCSI_NODE>},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, WriteHexNode<USB_NODE>},
    {MESSAGING_DEVICE_PATH, 0x0A, WriteVenMsg},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, WriteMac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, WriteIpv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, WriteIpv6},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, WriteHexNode<SATA_NODE>},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, WriteNvme},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, WriteUri},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, WriteHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, WriteHexNode<CDROM_NODE>},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, WriteVenMedia},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, WriteFilePath},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, WriteMedia},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, WriteFvFile},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, WriteFv},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, WriteOffset},
    {BBS_DEVICE_PATH, 0x01, WriteBbs},
};

// Path(type,subtype[,hexdata]), type and subtype in decimal.
VOID WriteGeneric(TEXT_OUT *Out, const EFI_DEVICE_PATH_PROTOCOL *Node, const UINT8 *Body, UINTN Size) {
  PutAscii(Out, "Path(");
  PutDecimal(Out, DevicePathType(Node));
  PutChar(Out, u',');
  PutDecimal(Out, DevicePathSubType(Node));
  if (Size > 0) {
    PutChar(Out, u',');
    PutHexBytes(Out, Body, Size);
  }
  PutChar(Out, u')');
}

VOID WriteNode(TEXT_OUT *Out, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINT8 *Body = reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  const UINTN Size = DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (const NODE_TEXT &Kind : NODE_TEXTS) {
    if (Kind.Type != DevicePathType(Node) || Kind.SubType != DevicePathSubType(Node)) continue;
    const UINTN Mark = Out->Used;
    if (Kind.Write(Out, Body, Size)) return;
    Out->Used = Mark;  // a partial short form is overwritten by the generic one
    break;
  }
  WriteGeneric(Out, Node, Body, Size);
}

// Writes the whole path; FALSE when it is malformed.
BOOLEAN WritePath(TEXT_OUT *Out, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize) {
  DEVICE_PATH_WALK Walk;
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  BOOLEAN StartOfInstance = TRUE;
  DevicePathWalkInit(&Walk, DevicePath, MaxSize);
  while (DevicePathWalkNext(&Walk, &Node)) {
    if (IsDevicePathEnd(Node)) return DevicePathNodeLength(Node) == END_DEVICE_PATH_LENGTH ? TRUE : FALSE;
    if (IsDevicePathEndInstance(Node) && DevicePathNodeLength(Node) == END_DEVICE_PATH_LENGTH) {
      PutChar(Out, u',');
      StartOfInstance = TRUE;
      continue;
    }
    if (!StartOfInstance) PutChar(Out, u'/');
    StartOfInstance = FALSE;
    WriteNode(Out, Node);
  }
  return FALSE;
}

}  // namespace

EFI_STATUS DevicePathToTextBuffer(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize, CHAR16 *Buffer,
                                  UINTN *BufferSize) {
  if (DevicePath == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  // Measure first, so that a malformed path leaves the buffer untouched.
  TEXT_OUT Measure = {nullptr, 0, 0};
  if (!WritePath(&Measure, DevicePath, MaxSize)) return EFI_INVALID_PARAMETER;
  const UINTN Needed = (Measure.Used + 1) * sizeof(CHAR16);
  if (Buffer == nullptr || *BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  TEXT_OUT Out = {Buffer, Measure.Used, 0};
  WritePath(&Out, DevicePath, MaxSize);
  Buffer[Out.Used] = 0;
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize) {
  UINTN Size = 0;
  if (DevicePathToTextBuffer(DevicePath, MaxSize, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) return nullptr;
  CHAR16 *Text = static_cast<CHAR16 *>(AllocatePool(Size));
  if (Text == nullptr) return nullptr;
  if (DevicePathToTextBuffer(DevicePath, MaxSize, Text, &Size) != EFI_SUCCESS) {
    FreePool(Text);
    return nullptr;
  }
  return Text;
}
