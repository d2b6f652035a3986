// EFI_TIME to seconds since 1970-01-01 00:00:00, for the revocation times of
// certificate-digest entries.
#pragma once
#include "uefi/Base.h"

// EFI_INVALID_PARAMETER (result 0) for a year before 1970 or a field out of
// range; the day is not checked against the month's length. Nanoseconds,
// time zone and daylight are ignored.
EFI_STATUS TimeToSeconds(const EFI_TIME *Time, UINT64 *Seconds);
