#include "warden/verify/TimeToSeconds.h"

#define SECONDS_PER_DAY 86400ull

static BOOLEAN IsLeapYear(UINT32 Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

static constexpr UINT16 DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

EFI_STATUS TimeToSeconds(const EFI_TIME *Time, UINT64 *Seconds) {
  *Seconds = 0;
  if (Time->Year < 1970 || Time->Month < 1 || Time->Month > 12 || Time->Day < 1 || Time->Day > 31 || Time->Hour > 23 ||
      Time->Minute > 59 || Time->Second > 60)
    return EFI_INVALID_PARAMETER;
  UINT64 Total = 0;
  for (UINT32 Year = 1970; Year < Time->Year; ++Year) Total += SECONDS_PER_DAY * (IsLeapYear(Year) ? 366 : 365);
  UINT64 Days = DaysBeforeMonth[Time->Month - 1];
  if (Time->Month > 2 && IsLeapYear(Time->Year)) ++Days;
  Days += Time->Day - 1u;
  Total += SECONDS_PER_DAY * Days + 3600ull * Time->Hour + 60ull * Time->Minute + Time->Second;
  *Seconds = Total;
  return EFI_SUCCESS;
}
