// HOB list walking and GUID HOB lookup over the list found at start-up.
#pragma once
#include "uefi/Hob.h"

extern VOID *gHobList;

VOID *GetHobList();
// Next HOB of Type at or after HobStart; NULL at the end of the list.
VOID *GetNextHob(UINT16 Type, const VOID *HobStart);
VOID *GetFirstHob(UINT16 Type);
// Next GUID extension HOB named Guid at or after HobStart.
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);
VOID *GetFirstGuidHob(const EFI_GUID *Guid);
// Step past one HOB; its data and size.
const EFI_HOB_GENERIC_HEADER *NextHob(const VOID *Hob);
VOID *GetGuidHobData(const VOID *GuidHob);
UINTN GetGuidHobDataSize(const VOID *GuidHob);
