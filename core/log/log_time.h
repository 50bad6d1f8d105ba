#pragma once

#include <array>
#include <cstdint>
#include <cstring>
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
  std::optional<TimePoint> parse(std::string_view text) {
    TimePoint time;
    if (!read(text, time)) return std::nullopt;
    return time;
  }

  // The same into `time`; false where parse gives none. (A reader of many
  // lines reads most stamps here without a call, and without an optional
  // that is stored in parts and loaded whole, which stalls the load.)
  bool read(std::string_view text, TimePoint& time) {
    if (withinWrittenHour(text, time)) return true;
    const std::optional<TimePoint> any = parseAnyStamp(text);
    if (any) time = *any;
    return any.has_value();
  }

 private:
  static constexpr std::size_t kHourLength = 13;  // "YYYY-MM-DD HH"

  // A stamp within the last even hour, read from its minutes and seconds;
  // false for any other text. Kept apart from the general reading, which
  // costs a large frame.
  bool withinWrittenHour(std::string_view text, TimePoint& time) const {
    if (!hasWrittenHour_ || text.size() != kHourLength + 6 ||
        std::memcmp(text.data(), writtenHour_.data(), kHourLength) != 0) {
      return false;
    }
    const auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
    if (text[13] != ':' || !digit(14) || !digit(15) || text[16] != ':' || !digit(17) ||
        !digit(18)) {
      return false;
    }
    const int minute = (text[14] - '0') * 10 + (text[15] - '0');
    const int second = (text[17] - '0') * 10 + (text[18] - '0');
    if (minute > 59 || second > 59) return false;
    time = fromSecondsSince1970(*hourStart_ + static_cast<double>(minute * 60 + second));
    return true;
  }
  // Any other stamp, as LogTime::parse reads it.
  std::optional<TimePoint> parseAnyStamp(std::string_view text);

  std::array<std::int64_t, 4> hour_{};  // year, month, day, hour
  // "YYYY-MM-DD HH" of that hour, when an even one written so.
  std::array<char, kHourLength> writtenHour_{};
  bool hasWrittenHour_ = false;
  std::optional<double> hourStart_;  // seconds since 1970 at 00:00 of that hour
  bool hourIsEven_ = false;          // the hour has 3600 seconds at one offset
};

// Seconds since 1970 as the shortest decimal text that reads back to the same
// double, always with a fractional part ("1714972089.0", "1714972089.25").
std::string epochSecondsText(double seconds);

}  // namespace LogTime
}  // namespace pelorin
