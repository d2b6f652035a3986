// The region pass table walked by the update run.
#pragma once
#include "uefi/Base.h"

typedef UINT32 (*REGION_PASS)(const VOID *Image, UINT64 BiosRegionBase, UINT32 Flags, const VOID *Table);

// Eleven passes followed by a NULL entry.
extern const REGION_PASS RegionPassTable[];
