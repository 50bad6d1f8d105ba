#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/time_point.h"

namespace pelorin {

// The time stamp at the start of every log line: local time as
// "YYYY-MM-DD HH:MM:SS", fractions of a second dropped.
namespace LogTime {

std::string text(TimePoint time);

// Reads a stamp back in the local time zone. The text is split at "-", " "
// and ":" (empty pieces dropped), pieces that are not decimal integers are
// skipped, and exactly six integers must remain.
std::optional<TimePoint> parse(std::string_view text);

// Reads the stamps of one pass over a log, line after line: the local-time
// conversion is made once per hour of stamps, and the minutes and seconds
// within it are counted on from there, unless the zone's offset changes
// within that hour. Gives what `parse` gives for every text. Keep one for a
// single read only: it does not notice a change of time zone.
class StampReader {
 public:
  std::optional<TimePoint> parse(std::string_view text);

 private:
  std::array<std::int64_t, 4> hour_{};  // year, month, day, hour
  std::string writtenHour_;             // "YYYY-MM-DD HH" of that hour, when an even one
  std::optional<double> hourStart_;     // seconds since 1970 at 00:00 of that hour
  bool hourIsEven_ = false;             // the hour has 3600 seconds at one offset
};

// Seconds since 1970 as the shortest decimal text that reads back to the same
// double, always with a fractional part ("1714972089.0", "1714972089.25").
std::string epochSecondsText(double seconds);

}  // namespace LogTime
}  // namespace pelorin
