// Debug-print hook. It does nothing in these builds: the drivers print nothing.
#pragma once
#include "uefi/Base.h"

#define DEBUG_INFO 0x00000040u
#define DEBUG_ERROR 0x80000000u

VOID DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);
