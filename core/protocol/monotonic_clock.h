#pragma once

#include <time.h>

namespace pelorin {

// Seconds of the system's monotonic clock: never goes backwards and ignores
// changes of the wall clock.
namespace MonotonicClock {
inline double now() {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}
}  // namespace MonotonicClock

}  // namespace pelorin
