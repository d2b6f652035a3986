// The BIOS tag of the running firmware: a record starting with "$BOOTEFI$"
// that names the board's project (twice) and vendor and carries the outdated
// flag. It lies in the BIOS region of the flash part, inside the search
// window below; the update driver reads it there through the flash decode.
#pragma once
#include "board/FlashMap.h"

// The window searched for the tag, as a flash offset.
#define BIOS_TAG_WINDOW_FLASH_OFFSET 0x00E60000u
#define BIOS_TAG_WINDOW_SIZE 0x80000u

#define BIOS_TAG_SIGNATURE "$BOOTEFI$"  // no terminator in the tag
#define BIOS_TAG_SIGNATURE_SIZE 9u
#define BIOS_TAG_NAME_SIZE 30u  // each name field, terminator included

#pragma pack(push, 1)
// Names are NUL-terminated 8-bit strings. The vendor field runs on "from 74"
// for a reader; the board writes it as 30 bytes.
struct BIOS_TAG {
  CHAR8 Signature[BIOS_TAG_SIGNATURE_SIZE];
  UINT8 Reserved0[2];
  UINT8 OutdatedFlag;  // non-zero: the running firmware is outdated
  UINT8 Reserved1[2];
  CHAR8 ProjectName[BIOS_TAG_NAME_SIZE];
  CHAR8 ProjectName2[BIOS_TAG_NAME_SIZE];
  CHAR8 VendorName[BIOS_TAG_NAME_SIZE];
};
#pragma pack(pop)
static_assert(__builtin_offsetof(BIOS_TAG, Signature) == 0, "BIOS tag layout");
static_assert(__builtin_offsetof(BIOS_TAG, OutdatedFlag) == 11, "BIOS tag layout");
static_assert(__builtin_offsetof(BIOS_TAG, ProjectName) == 14, "BIOS tag layout");
static_assert(__builtin_offsetof(BIOS_TAG, ProjectName2) == 44, "BIOS tag layout");
static_assert(__builtin_offsetof(BIOS_TAG, VendorName) == 74, "BIOS tag layout");
static_assert(sizeof(BIOS_TAG) == 104, "BIOS tag is 104 bytes as the board writes it");
static_assert(BIOS_TAG_WINDOW_FLASH_OFFSET >= BIOS_REGION_FLASH_OFFSET, "the window lies in the BIOS region");
