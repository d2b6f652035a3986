// Build-time settings of the board this Flashwright image is built for. The
// platform model's default board uses the same values.
#pragma once

#define BOARD_PROJECT_NAME "VX3318QL"
#define BOARD_VENDOR_NAME "ORVA"
#define BOARD_ID_STRING1 "3"
#define BOARD_ID_STRING2 "05"
#define BOARD_BUILD_DATE "11/04/2026"  // MM/DD/YYYY
#define BOARD_BIOS_REGION_SIZE 0x00A00000u

#include "uefi/Base.h"

// Base of the memory-mapped PCI Express configuration space.
#define PCI_EXPRESS_BASE 0xC0000000ull

// What the ME pass does with a file of the ME volume.
#define ME_FILE_KIND_FULL 0u           // full update when the versions differ
#define ME_FILE_KIND_ISH_PARTITION 1u  // update of the "ISHC" partition
#define ME_FILE_KIND_ISH_DATA 2u       // one transfer to the sensor-hub client
#define ME_FILE_KIND_END 0xFFu         // low byte of the row that ends the table

struct ME_FILE_ENTRY {
  EFI_GUID Name;
  UINT32 Kind;
};
static_assert(sizeof(ME_FILE_ENTRY) == 20, "ME file table row");

inline constexpr ME_FILE_ENTRY ME_FILE_TABLE[] = {
    {{0xDE90FFA8, 0xB985, 0x4575, {0xAB, 0x8D, 0xAD, 0xE5, 0x2C, 0x36, 0x2C, 0xA3}}, ME_FILE_KIND_FULL},
    {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, ME_FILE_KIND_END},
};
