// The flash-area list: the driver's own copy of the descriptors of the
// platform's flash-area record, loaded once at start-up.
#pragma once
#include "uefi/Protocol/FlashAreaRecord.h"

struct FLASH_AREA_LIST {
  UINT8 *Base;  // N descriptors of DescriptorSize bytes, boot-services pool
  UINT8 *End;
  UINTN DescriptorSize;
};

// The list. Only this module writes it; it is named here so that host tests
// linking the module can put it back as it is at load.
extern FLASH_AREA_LIST FlashAreaList;

// Loads the record from the configuration table, or else from the GUID HOB
// (which is then also published as a configuration table). Without a usable
// record the list stays empty.
VOID LoadFlashAreaRecord();

// Steps through the list: NULL gives the first descriptor; the last gives NULL.
const FLASH_AREA_DESCRIPTOR *NextFlashArea(const FLASH_AREA_DESCRIPTOR *Current);
