// Flash-area record left by earlier boot phases: a list of flash areas with
// their attributes. It comes as a configuration table or as a GUID HOB, both
// named gFlashAreaRecordGuid and both laid out as below (little-endian).
//
//   FLASH_AREA_RECORD_HEADER          40 bytes; Hob.Header.HobLength is the
//                                     whole record length L, header included
//   element 0 .. N-1                  ElementStride bytes each, from offset 40;
//                                     N = (L - 40) / ElementStride
//     8 bytes not read
//     FLASH_AREA_DESCRIPTOR           DescriptorSize bytes; the first 40 are read
#pragma once
#include "uefi/Hob.h"

inline constexpr EFI_GUID gFlashAreaRecordGuid = {
    0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}};

#define FLASH_AREA_TRUSTED 0x00000200u
#define FLASH_AREA_ELEMENT_DESCRIPTOR_OFFSET 8u

#pragma pack(push, 1)
struct FLASH_AREA_RECORD_HEADER {
  EFI_HOB_GUID_TYPE Hob;  // type (not read), length L, reserved, GUID
  UINT32 Reserved0;
  UINT32 DescriptorSize;
  UINT32 ElementStride;
  UINT32 Reserved1;
};
static_assert(__builtin_offsetof(FLASH_AREA_RECORD_HEADER, DescriptorSize) == 0x1C, "flash-area record");
static_assert(__builtin_offsetof(FLASH_AREA_RECORD_HEADER, ElementStride) == 0x20, "flash-area record");
static_assert(sizeof(FLASH_AREA_RECORD_HEADER) == 0x28, "flash-area record");

struct FLASH_AREA_DESCRIPTOR {
  EFI_GUID AreaName;  // matched against PIWG firmware volume node names
  UINT64 BaseAddress;
  UINT32 Reserved0;
  UINT32 Size;
  UINT32 Reserved1;
  UINT32 Attributes;  // FLASH_AREA_TRUSTED
};
static_assert(__builtin_offsetof(FLASH_AREA_DESCRIPTOR, BaseAddress) == 0x10, "flash-area descriptor");
static_assert(__builtin_offsetof(FLASH_AREA_DESCRIPTOR, Size) == 0x1C, "flash-area descriptor");
static_assert(__builtin_offsetof(FLASH_AREA_DESCRIPTOR, Attributes) == 0x24, "flash-area descriptor");
static_assert(sizeof(FLASH_AREA_DESCRIPTOR) == 0x28, "flash-area descriptor");
#pragma pack(pop)
