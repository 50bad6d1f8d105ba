#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/time_point.h"

namespace pelorin {

// Internet date-time texts: "2024-03-05T12:05:00Z". Written in UTC with whole
// seconds; read with "Z" or an offset ("+03:00"), with or without a fraction.
std::string iso8601Text(TimePoint time);
std::optional<TimePoint> parseISO8601(std::string_view text);
// The same without a fraction of a second: "2024-03-05T12:05:00.5Z" gives none.
std::optional<TimePoint> parseInternetDateTime(std::string_view text);

}  // namespace pelorin
