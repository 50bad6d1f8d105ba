#pragma once

#include <chrono>

namespace pelorin {

// The one point-in-time type of the code: seconds since the Unix epoch with
// fraction. Stored documents keep their own epochs; convert at their edges
// with the functions below.
using Seconds = std::chrono::duration<double>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Seconds>;

// 2001-01-01 00:00:00 UTC in seconds since 1970.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

inline TimePoint now() {
  return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
}

inline double secondsSince1970(TimePoint time) {
  return time.time_since_epoch().count();
}
inline TimePoint fromSecondsSince1970(double seconds) {
  return TimePoint(Seconds(seconds));
}

inline double secondsSince2001(TimePoint time) {
  return secondsSince1970(time) - kSecondsFrom1970To2001;
}
inline TimePoint fromSecondsSince2001(double seconds) {
  return fromSecondsSince1970(seconds + kSecondsFrom1970To2001);
}

}  // namespace pelorin
