#include "core/status/duration_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/text/l10n.h"

namespace pelorin::DurationText {

namespace {

// Whole seconds, at least 0. A double converts to a 64-bit integer only
// inside its range; 2^63 itself is already outside.
std::int64_t wholeSeconds(double seconds) {
  if (!(seconds >= 1)) return 0;  // not a number, negative or below one second
  if (seconds >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(seconds);
}

std::string twoDigits(std::int64_t value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", static_cast<int>(value));
  return buffer;
}

}  // namespace

std::string format(double seconds) {
  const std::int64_t s = wholeSeconds(seconds);
  if (s >= 86400) return tr("%@ д %@ ч", s / 86400, (s / 3600) % 24);
  if (s >= 3600) return tr("%@ ч %@ мин", s / 3600, twoDigits((s % 3600) / 60));
  if (s >= 60) return tr("%@ мин", s / 60);
  return tr("меньше минуты");
}

}  // namespace pelorin::DurationText

namespace pelorin {

std::string secondsText(double seconds) {
  // Beyond about 292 billion years the count is held at the largest one.
  constexpr double limit = 9.0e18;
  double held = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -limit, limit);
  auto whole = static_cast<std::int64_t>(std::llround(held));
  return tr("%@ с", whole);
}

}  // namespace pelorin
