/*
 * Converts between seconds since 1970 and calendar dates by pure arithmetic, and reads the wall
 * clock of a time zone. A time is split into whole days and a rest within the day, and the days go
 * through civilFromDays. A fixed zone adds its offset before that; the local zone asks the C
 * library instead.
 */
#include "core/base/civil_time.h"

#include <cmath>
#include <ctime>

namespace pelorin {

namespace {

// Days since 1970-01-01 from a civil date and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, so a leap day comes last and January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: -1 gives era -1, not 0. An era is 400 years or 146097
  // days.
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Days since 1 March: for April the month part is (153 * 1 + 2) / 5 = 31.
  unsigned dayOfYear = (153 * static_cast<unsigned>(month + (month > 2 ? -3 : 9)) + 2) / 5 +
                       static_cast<unsigned>(day) - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void civilFromDays(std::int64_t days, CivilTime& out) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing: day 1460, the first leap day of an era, gives 1459 /
  // 365 = 3 and not 4.
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  out.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  out.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  out.year = static_cast<int>(year + (out.month <= 2 ? 1 : 0));
}

// Plain division rounds toward zero. Second -1 must fall on day -1, leaving a rest of 86399, which
// is 23:59:59.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

CivilTime civilFromUnixSeconds(std::int64_t seconds) {
  CivilTime result;
  std::int64_t days = floorDiv(seconds, 86400);
  std::int64_t rest = seconds - days * 86400;
  civilFromDays(days, result);
  result.hour = static_cast<int>(rest / 3600);
  result.minute = static_cast<int>(rest % 3600 / 60);
  result.second = static_cast<int>(rest % 60);
  return result;
}

std::int64_t unixSecondsFromCivil(const CivilTime& time) {
  return daysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 +
         time.minute * 60 + time.second;
}

CivilTime TimeZone::civil(TimePoint time) const {
  double seconds = std::floor(secondsSince1970(time));
  // Far outside any calendar we show; keep the conversion defined.
  if (!(seconds > -1e15 && seconds < 1e15)) seconds = 0;
  // The cast is defined here: the negated check above also turns a NaN into 0.
  auto whole = static_cast<std::int64_t>(seconds);
  if (!isLocal_) return civilFromUnixSeconds(whole + offset_);
  std::time_t value = static_cast<std::time_t>(whole);
  std::tm local{};
  // If the C library can't convert the time, the UTC reading stands in.
  if (localtime_r(&value, &local) == nullptr) return civilFromUnixSeconds(whole);
  return CivilTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace pelorin
