// Build-time settings of the board this Flashwright image is built for. The
// platform model's default board uses the same values.
#pragma once

#define BOARD_PROJECT_NAME "VX3318QL"
#define BOARD_VENDOR_NAME "ORVA"
#define BOARD_ID_STRING1 "3"
#define BOARD_ID_STRING2 "05"
#define BOARD_BUILD_DATE "11/04/2026"  // MM/DD/YYYY
#define BOARD_BIOS_REGION_SIZE 0x00A00000u
