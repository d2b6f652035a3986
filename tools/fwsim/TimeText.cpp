#include "TimeText.h"

#include <cstring>
#include <ctime>

namespace fwsim {
namespace {

std::string Format(int64_t seconds, const char *format) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(seconds) + " seconds since 1970";
  char text[64];
  return std::strftime(text, sizeof text, format, &tm) == 0 ? std::to_string(seconds) : std::string(text);
}

bool Leap(uint64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

std::string TimeText(int64_t seconds) { return Format(seconds, "%Y-%m-%d %H:%M:%S UTC"); }

std::string TimeJson(int64_t seconds) { return Format(seconds, "%Y-%m-%dT%H:%M:%SZ"); }

std::optional<uint64_t> EfiTimeSeconds(std::span<const uint8_t> t) {
  if (t.size() < 7) return std::nullopt;
  uint16_t year = 0;
  std::memcpy(&year, t.data(), 2);
  const uint8_t month = t[2], day = t[3], hour = t[4], minute = t[5], second = t[6];
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  static const uint64_t kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  uint64_t days = 0;
  for (uint64_t y = 1970; y < year; ++y) days += Leap(y) ? 366 : 365;
  days += kDaysBefore[month - 1] + (month > 2 && Leap(year) ? 1 : 0) + (day - 1u);
  return days * 86400 + hour * 3600u + minute * 60u + second;
}

}  // namespace fwsim
