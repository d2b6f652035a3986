// Revocation times of dbx certificate-digest entries in seconds since
// 1970-01-01 00:00:00 UTC: the leap day counts from March of a leap year on,
// a leap second (60) is a valid second, and the day is not checked against
// the month's length. Expected values come from Python's datetime.
#include <gtest/gtest.h>

#include <ostream>

#include "support/CaseName.h"
#include "warden/verify/TimeToSeconds.h"

namespace {

struct TimeCase {
  const char *name;
  EFI_TIME time;
  EFI_STATUS status;
  UINT64 seconds;
};
void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.name; }

constexpr EFI_TIME At(UINT16 y, UINT8 mo, UINT8 d, UINT8 h = 0, UINT8 mi = 0, UINT8 s = 0) {
  return EFI_TIME{y, mo, d, h, mi, s, 0, 0, 0, 0, 0};
}

class TimeToSecondsCases : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeToSecondsCases, CountFrom1970) {
  const TimeCase &c = GetParam();
  UINT64 seconds = 12345;  // overwritten on every path
  EXPECT_EQ(TimeToSeconds(&c.time, &seconds), c.status);
  EXPECT_EQ(seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Times, TimeToSecondsCases,
    ::testing::Values(TimeCase{"epoch", At(1970, 1, 1), EFI_SUCCESS, 0},
                      TimeCase{"end_of_1999", At(1999, 12, 31, 23, 59, 59), EFI_SUCCESS, 946684799},
                      TimeCase{"leap_day_itself", At(2000, 2, 29), EFI_SUCCESS, 951782400},
                      TimeCase{"march_of_a_leap_year", At(2000, 3, 1), EFI_SUCCESS, 951868800},
                      TimeCase{"march_of_a_common_year", At(2001, 3, 1), EFI_SUCCESS, 983404800},
                      TimeCase{"leap_day_of_2004_at_noon", At(2004, 2, 29, 12, 30, 15), EFI_SUCCESS, 1078057815},
                      TimeCase{"march_2004", At(2004, 3, 1), EFI_SUCCESS, 1078099200},
                      TimeCase{"century_not_a_leap_year", At(2100, 3, 1), EFI_SUCCESS, 4107542400},
                      TimeCase{"leap_second", At(2000, 1, 1, 0, 0, 60), EFI_SUCCESS, 946684860},
                      TimeCase{"february_31_is_march_2", At(2020, 2, 31), EFI_SUCCESS, 1583107200},
                      TimeCase{"before_1970", At(1969, 12, 31, 23, 59, 59), EFI_INVALID_PARAMETER, 0},
                      TimeCase{"month_0", At(2020, 0, 1), EFI_INVALID_PARAMETER, 0},
                      TimeCase{"month_13", At(2020, 13, 1), EFI_INVALID_PARAMETER, 0},
                      TimeCase{"day_0", At(2020, 1, 0), EFI_INVALID_PARAMETER, 0},
                      TimeCase{"day_32", At(2020, 1, 32), EFI_INVALID_PARAMETER, 0},
                      TimeCase{"hour_24", At(2020, 1, 1, 24), EFI_INVALID_PARAMETER, 0},
                      TimeCase{"minute_60", At(2020, 1, 1, 0, 60), EFI_INVALID_PARAMETER, 0},
                      TimeCase{"second_61", At(2020, 1, 1, 0, 0, 61), EFI_INVALID_PARAMETER, 0}),
    fwtest::CaseName());

}  // namespace
