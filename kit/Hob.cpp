// HOB list walking and GUID HOB lookup.
#include "kit/Hob.h"

#include "kit/Memory.h"

VOID *GetHobList() { return gHobList; }

static const EFI_HOB_GENERIC_HEADER *HobHeader(const VOID *Hob) {
  return static_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
}

// The end marker ends the list, and so does a HOB too short to step past or
// whose length is not the multiple of 8 every HOB has: the next one would sit
// at a misaligned address inside garbage.
static BOOLEAN IsListEnd(const EFI_HOB_GENERIC_HEADER *Hob) {
  if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return TRUE;
  if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return TRUE;
  return (Hob->HobLength & 7u) != 0 ? TRUE : FALSE;
}

const EFI_HOB_GENERIC_HEADER *NextHob(const VOID *Hob) {
  if (Hob == nullptr) return nullptr;
  const EFI_HOB_GENERIC_HEADER *Header = HobHeader(Hob);
  if (IsListEnd(Header)) return nullptr;
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(static_cast<const UINT8 *>(Hob) + Header->HobLength);
}

VOID *GetNextHob(UINT16 Type, const VOID *HobStart) {
  for (const EFI_HOB_GENERIC_HEADER *Hob = HobHeader(HobStart); Hob != nullptr; Hob = NextHob(Hob)) {
    if (IsListEnd(Hob)) return nullptr;
    if (Hob->HobType == Type) return const_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
  }
  return nullptr;
}

VOID *GetFirstHob(UINT16 Type) { return GetNextHob(Type, GetHobList()); }

VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart) {
  for (VOID *Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, HobStart); Hob != nullptr;
       Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, NextHob(Hob))) {
    const auto *GuidHob = static_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (GuidHob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE)) continue;
    if (CompareGuid(&GuidHob->Name, Guid)) return Hob;
  }
  return nullptr;
}

VOID *GetFirstGuidHob(const EFI_GUID *Guid) { return GetNextGuidHob(Guid, GetHobList()); }

VOID *GetGuidHobData(const VOID *GuidHob) {
  return const_cast<UINT8 *>(static_cast<const UINT8 *>(GuidHob) + sizeof(EFI_HOB_GUID_TYPE));
}

UINTN GetGuidHobDataSize(const VOID *GuidHob) {
  const UINT16 Length = HobHeader(GuidHob)->HobLength;
  return Length < sizeof(EFI_HOB_GUID_TYPE) ? 0 : Length - sizeof(EFI_HOB_GUID_TYPE);
}
