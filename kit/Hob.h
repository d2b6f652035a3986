// HOB list walking and GUID HOB lookup over the list found at start-up.
// A HOB whose HobLength is shorter than its 8-byte header ends the list, so a
// malformed list stops the walk instead of looping on one HOB.
#pragma once
#include "uefi/Hob.h"

extern VOID *gHobList;

VOID *GetHobList();
// Next HOB of Type at or after HobStart; NULL at the end of the list.
VOID *GetNextHob(UINT16 Type, const VOID *HobStart);
VOID *GetFirstHob(UINT16 Type);
// Next GUID extension HOB named Guid at or after HobStart. A GUID HOB too
// short to hold its name never matches.
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);
VOID *GetFirstGuidHob(const EFI_GUID *Guid);
// The HOB after Hob; NULL when Hob is NULL, the end of the list or malformed.
const EFI_HOB_GENERIC_HEADER *NextHob(const VOID *Hob);
// Data of a GUID HOB and its size (0 when the HOB is shorter than its header).
VOID *GetGuidHobData(const VOID *GuidHob);
UINTN GetGuidHobDataSize(const VOID *GuidHob);
