#include "warden/verify/ExecutionInfo.h"

#include "kit/ConfigTable.h"
#include "kit/Entry.h"
#include "kit/Memory.h"
#include "uefi/Protocol/SignatureService.h"

namespace {

#define END_ENTIRE_TYPE 0x7Fu
#define END_ENTIRE_SUBTYPE 0xFFu

// Up to and including End Entire; a node of type 0 or length 0 ends the
// count without one.
UINTN RecordPathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  UINTN Size = 0;
  for (;;) {
    // The node length is little-endian in bytes 2 and 3; reading it bytewise also works for an
    // unaligned node.
    const UINTN Length = static_cast<UINTN>(Node[2]) | static_cast<UINTN>(Node[3]) << 8;
    // Without the stop at length 0 the loop would stay on the same node forever.
    if (Node[0] == 0 || Length == 0) return Size;
    Size += Length;
    if (Node[0] == END_ENTIRE_TYPE && Node[1] == END_ENTIRE_SUBTYPE) return Size;
    Node += Length;
  }
}

// A missing name still takes one CHAR16 for the terminator, so the path follows a terminated
// string in either case.
UINTN NameSize(const CHAR16 *Name) { return Name == nullptr ? sizeof(CHAR16) : (StrLen(Name) + 1) * sizeof(CHAR16); }

// The table stores a record count but no total size, so the size is the table header plus each
// record's InfoSize. With no table it is the bare header, which is where the first record goes.
UINTN TableSize(const UINT8 *Table) {
  if (Table == nullptr) return sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  UINTN Count;
  CopyMem(&Count, Table, sizeof(Count));
  UINTN Size = sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_IMAGE_EXECUTION_INFO Record;
    // Record sizes vary by the byte, so a header may be unaligned and is copied out first.
    CopyMem(&Record, Table + Size, sizeof(Record));
    Size += Record.InfoSize;
  }
  return Size;
}

// A record with the same name and, where the new record's sizes put it, a
// signature list of the same type, entry size and first entry.
BOOLEAN IsDuplicate(const UINT8 *Table, const CHAR16 *Name, UINTN NameBytes, UINTN PathBytes,
                    const EFI_SIGNATURE_LIST *Signature) {
  if (Table == nullptr) return FALSE;
  EFI_SIGNATURE_LIST New;
  CopyMem(&New, Signature, sizeof(New));
  UINTN Count;
  CopyMem(&Count, Table, sizeof(Count));
  const UINT8 *Record = Table + sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_IMAGE_EXECUTION_INFO Header;
    CopyMem(&Header, Record, sizeof(Header));
    const UINTN ListAt = EFI_IMAGE_EXECUTION_INFO_HEADER_SIZE + NameBytes + PathBytes;
    // The first test bounds the name comparison and the last one bounds the reads of the list and
    // its entry, so a shorter record is passed over instead of being read past its end.
    if (Header.InfoSize > EFI_IMAGE_EXECUTION_INFO_HEADER_SIZE + NameBytes &&
        CompareMem(Record + EFI_IMAGE_EXECUTION_INFO_HEADER_SIZE, Name, NameBytes) == 0 &&
        Header.InfoSize >= ListAt + sizeof(EFI_SIGNATURE_LIST) + static_cast<UINT64>(New.SignatureSize)) {
      EFI_SIGNATURE_LIST Old;
      CopyMem(&Old, Record + ListAt, sizeof(Old));
      // The bytes right after the list header are the first entry when SignatureHeaderSize is 0,
      // as BuildSignatureList sets it. They include the owner, so a different owner makes a
      // different record.
      if (CompareGuid(&Old.SignatureType, &New.SignatureType) && Old.SignatureSize == New.SignatureSize &&
          CompareMem(Record + ListAt + sizeof(EFI_SIGNATURE_LIST),
                     reinterpret_cast<const UINT8 *>(Signature) + sizeof(EFI_SIGNATURE_LIST), New.SignatureSize) == 0)
        return TRUE;
    }
    Record += Header.InfoSize;
  }
  return FALSE;
}

}  // namespace

VOID RecordImageExecution(EFI_IMAGE_EXECUTION_ACTION Action, const CHAR16 *Name,
                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_SIGNATURE_LIST *Signature,
                          UINTN SignatureSize) {
  if (DevicePath == nullptr) return;
  if (Signature == nullptr) SignatureSize = 0;
  const UINTN NameBytes = NameSize(Name);
  const UINTN PathBytes = RecordPathSize(DevicePath);
  const UINT8 *Old = static_cast<const UINT8 *>(FindConfigurationTable(&gEfiImageSecurityDatabaseGuid));
  const UINTN OldSize = TableSize(Old);
  if (Name != nullptr && Signature != nullptr && IsDuplicate(Old, Name, NameBytes, PathBytes, Signature)) return;

  const UINTN InfoSize = EFI_IMAGE_EXECUTION_INFO_HEADER_SIZE + NameBytes + PathBytes + SignatureSize;
  UINT8 *New = static_cast<UINT8 *>(AllocateRuntimePool(OldSize + InfoSize));
  if (New == nullptr) return;
  UINTN Count = 0;
  if (Old != nullptr) {
    CopyMem(New, Old, OldSize);
    CopyMem(&Count, Old, sizeof(Count));
  }
  ++Count;
  CopyMem(New, &Count, sizeof(Count));

  UINT8 *Record = New + OldSize;
  EFI_IMAGE_EXECUTION_INFO Header = {Action, static_cast<UINT32>(InfoSize)};
  CopyMem(Record, &Header, sizeof(Header));
  UINT8 *Cursor = Record + sizeof(Header);
  if (Name != nullptr) {
    CopyMem(Cursor, Name, NameBytes);
  } else {
    ZeroMem(Cursor, NameBytes);
  }
  Cursor += NameBytes;
  CopyMem(Cursor, DevicePath, PathBytes);
  Cursor += PathBytes;
  if (SignatureSize != 0) CopyMem(Cursor, Signature, SignatureSize);

  // Readers see the old table or the complete new one.
  if (EFI_ERROR(gBS->InstallConfigurationTable(&gEfiImageSecurityDatabaseGuid, New))) {
    FreePool(New);
    return;
  }
  if (Old != nullptr) FreePool(const_cast<UINT8 *>(Old));
}

EFI_STATUS BuildSignatureList(const VOID *Data, UINTN DataSize, const EFI_GUID *Type, EFI_SIGNATURE_LIST **List,
                              UINTN *ListSize) {
  // List header, owner GUID and data in that order: 32 bytes of data give 28 + 16 + 32 = 76.
  const UINTN Size = sizeof(EFI_SIGNATURE_LIST) + EFI_SIGNATURE_DATA_HEADER_SIZE + DataSize;
  UINT8 *Block = static_cast<UINT8 *>(AllocateZeroPool(Size));
  *List = reinterpret_cast<EFI_SIGNATURE_LIST *>(Block);
  // *List is NULL on this path and *ListSize is left as it was.
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_SIGNATURE_LIST Header;
  CopyGuid(&Header.SignatureType, Type);
  Header.SignatureListSize = static_cast<UINT32>(Size);
  Header.SignatureHeaderSize = 0;
  Header.SignatureSize = static_cast<UINT32>(EFI_SIGNATURE_DATA_HEADER_SIZE + DataSize);
  CopyMem(Block, &Header, sizeof(Header));
  // The owner stays zero.
  CopyMem(Block + sizeof(EFI_SIGNATURE_LIST) + EFI_SIGNATURE_DATA_HEADER_SIZE, Data, DataSize);
  *ListSize = Size;
  return EFI_SUCCESS;
}

VOID RecordCertificateList(const UINT8 *CertificateList, UINTN ListSize, EFI_IMAGE_EXECUTION_ACTION Action,
                           const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (CertificateList == nullptr || ListSize == 0) return;
  // The count is a single byte, so at most 255 entries are visited.
  const UINTN Count = CertificateList[0];
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN At = 1 + Index * sizeof(CERTIFICATE_LIST_ENTRY);
    // Entries are packed right behind the count byte; one that is cut off ends the loop, and the
    // records made before it stay.
    if (At + sizeof(CERTIFICATE_LIST_ENTRY) > ListSize) return;
    CERTIFICATE_LIST_ENTRY Entry;
    CopyMem(&Entry, CertificateList + At, sizeof(Entry));
    EFI_SIGNATURE_LIST *List = nullptr;
    UINTN Size = 0;
    // Entry.Address is a memory address, so the certificate it points to must still be there. An
    // entry whose list cannot be built is skipped and the rest are still recorded.
    if (EFI_ERROR(BuildSignatureList(reinterpret_cast<const VOID *>(static_cast<UINTN>(Entry.Address)), Entry.Size,
                                     &gEfiCertX509Guid, &List, &Size)))
      continue;
    RecordImageExecution(Action, Name, DevicePath, List, Size);
    FreePool(List);
  }
}
