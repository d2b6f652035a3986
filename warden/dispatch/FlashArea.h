// The flash-area list: the driver's own copy of the descriptors of the
// platform's flash-area record, loaded once at start-up.
#pragma once
#include "uefi/Protocol/FlashAreaRecord.h"

// Loads the record from the configuration table, or else from the GUID HOB
// (which is then also published as a configuration table). Without a usable
// record the list stays empty.
VOID LoadFlashAreaRecord();

// Steps through the list: NULL gives the first descriptor; the last gives NULL.
const FLASH_AREA_DESCRIPTOR *NextFlashArea(const FLASH_AREA_DESCRIPTOR *Current);
