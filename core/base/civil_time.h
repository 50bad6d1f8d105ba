#pragma once

#include <cstdint>

#include "core/base/time_point.h"

namespace pelorin {

// A date and time of day on the proleptic Gregorian calendar, without a zone.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1...12
  int day = 1;    // 1...31
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;

  bool isSameDay(const CivilTime& other) const {
    return year == other.year && month == other.month && day == other.day;
  }
};

// Whole seconds since 1970 <-> civil time in UTC. Valid for any year that fits.
CivilTime civilFromUnixSeconds(std::int64_t seconds);
std::int64_t unixSecondsFromCivil(const CivilTime& time);

// How wall-clock time is read in a place: a fixed offset from UTC (tests,
// documents that carry their offset) or the process's local zone.
class TimeZone {
 public:
  static TimeZone utc() { return fixed(0); }
  static TimeZone fixed(int secondsEastOfUTC) { return TimeZone(false, secondsEastOfUTC); }
  // The zone of the process (TZ, /etc/localtime), daylight saving included.
  static TimeZone local() { return TimeZone(true, 0); }

  // The wall-clock time of a point in time, the fraction of a second dropped.
  CivilTime civil(TimePoint time) const;

 private:
  TimeZone(bool isLocal, int offset) : isLocal_(isLocal), offset_(offset) {}
  bool isLocal_;
  int offset_;
};

}  // namespace pelorin
