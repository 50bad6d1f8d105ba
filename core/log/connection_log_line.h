#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/base/time_point.h"

namespace pelorin {

// One line of a connection log as read back: its stamp, when the line has a
// readable one, and the rest of the line.
struct ConnectionLogLine {
  std::optional<TimePoint> time;
  std::string text;

  friend bool operator==(const ConnectionLogLine&, const ConnectionLogLine&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::ConnectionLogLine> {
  std::size_t operator()(const pelorin::ConnectionLogLine& line) const noexcept {
    const std::size_t time =
        line.time ? std::hash<double>()(pelorin::secondsSince1970(*line.time)) : 0;
    return time * 31 ^ std::hash<std::string>()(line.text);
  }
};
