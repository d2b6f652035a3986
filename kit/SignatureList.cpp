#include "kit/SignatureList.h"

#include "kit/Memory.h"

VOID SignatureListWalkInit(SIGNATURE_LIST_WALK *Walk, const VOID *Data, UINTN Size) {
  Walk->Data = static_cast<const UINT8 *>(Data);
  Walk->Next = Walk->Data;
  Walk->Remaining = Data == nullptr ? 0 : Size;
}

BOOLEAN SignatureListWalkNext(SIGNATURE_LIST_WALK *Walk, const EFI_SIGNATURE_LIST **List) {
  if (Walk->Remaining < sizeof(EFI_SIGNATURE_LIST)) return FALSE;
  EFI_SIGNATURE_LIST Header;
  CopyMem(&Header, Walk->Next, sizeof(Header));
  if (Walk->Remaining < Header.SignatureListSize) return FALSE;
  // The sum is widened so that a huge SignatureHeaderSize cannot wrap it. Passing also means a
  // step of at least 28 bytes, so a zero size cannot stall the walk.
  if (Header.SignatureListSize < sizeof(EFI_SIGNATURE_LIST) + static_cast<UINT64>(Header.SignatureHeaderSize))
    return FALSE;
  *List = reinterpret_cast<const EFI_SIGNATURE_LIST *>(Walk->Next);
  Walk->Next += Header.SignatureListSize;
  Walk->Remaining -= Header.SignatureListSize;
  return TRUE;
}

UINTN SignatureListWalkOffsetOf(const SIGNATURE_LIST_WALK *Walk, const VOID *Pointer) {
  return static_cast<UINTN>(static_cast<const UINT8 *>(Pointer) - Walk->Data);
}

UINTN SignatureListEntryCount(const EFI_SIGNATURE_LIST *List) {
  if (List->SignatureSize == 0) return 0;
  const UINTN Body = List->SignatureListSize - sizeof(EFI_SIGNATURE_LIST) - List->SignatureHeaderSize;
  return Body / List->SignatureSize;
}

const EFI_SIGNATURE_DATA *SignatureListEntry(const EFI_SIGNATURE_LIST *List, UINTN Index) {
  const UINT8 *First = reinterpret_cast<const UINT8 *>(List) + sizeof(EFI_SIGNATURE_LIST) + List->SignatureHeaderSize;
  return reinterpret_cast<const EFI_SIGNATURE_DATA *>(First + Index * List->SignatureSize);
}

UINTN SignatureListDataSize(const EFI_SIGNATURE_LIST *List) {
  return List->SignatureSize < EFI_SIGNATURE_DATA_HEADER_SIZE ? 0
                                                              : List->SignatureSize - EFI_SIGNATURE_DATA_HEADER_SIZE;
}
