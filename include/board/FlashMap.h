// Where the board's flash part and its BIOS region lie: the 16 MiB part is
// decoded just below 4 GiB, and the BIOS region starts 6 MiB into it.
#pragma once
#include "uefi/Base.h"

#define FLASH_PART_SIZE 0x01000000u
#define BIOS_REGION_FLASH_OFFSET 0x00600000u
