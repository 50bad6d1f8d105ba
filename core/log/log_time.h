#pragma once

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

// Seconds since 1970 as the shortest decimal text that reads back to the same
// double, always with a fractional part ("1714972089.0", "1714972089.25").
std::string epochSecondsText(double seconds);

}  // namespace LogTime
}  // namespace pelorin
