// CMOS byte writes through the standard and the upper bank.
#pragma once
#include "uefi/Base.h"

#define CMOS_STANDARD_INDEX_PORT 0x70u
#define CMOS_STANDARD_DATA_PORT 0x71u
#define CMOS_UPPER_INDEX_PORT 0x72u
#define CMOS_UPPER_DATA_PORT 0x73u
#define CMOS_NMI_MASK 0x80u

// Platform register whose bit 17 makes port 0x70 readable.
#define PLATFORM_RTC_CONFIG_REGISTER 0xFDC431FCull
#define PLATFORM_RTC_INDEX_READABLE 0x00020000u

// Writes Value to CMOS byte Index with interrupts off, keeping the NMI mask
// that port 0x70 holds.
VOID CmosWrite(UINT8 Index, UINT8 Value);
