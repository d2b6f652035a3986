// The region pass table walked by the update run.
#pragma once
#include "uefi/Base.h"

typedef UINT32 (*REGION_PASS)(const VOID *Image, UINT64 BiosRegionBase, UINT32 Flags, const VOID *Table);

// Eleven passes followed by a NULL entry.
extern const REGION_PASS RegionPassTable[];

// Hands every package block whose flash position lies in [Start, Start +
// Length) to the flash service, counting PendingUnits down and reporting
// progress after each. Returns the walk result that ended it.
UINT32 DispatchRegion(const VOID *Image, UINT32 Start, UINT32 Length);

// The last entry: the management engine's firmware.
UINT32 MeRegionPass(const VOID *Image, UINT64 BiosRegionBase, UINT32 Flags, const VOID *Table);
