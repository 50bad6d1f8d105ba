/*
 * Builds the results for commands that did not start or ran out of time, with the explanation in
 * the error output.
 */
#include "core/process/command_outcome.h"

#include <cmath>

#include "core/text/l10n.h"

namespace pelorin::CommandOutcome {

CommandResult notStarted(const std::string& executable, const std::string& reason) {
  return CommandResult{-1, "", executable + ": " + reason};
}

CommandResult timedOut(const std::string& executable, const std::string& output,
                       double timeLimitSeconds) {
  return CommandResult{-2, output,
                       tr("%@: нет ответа за %@ с", executable, wholeSeconds(timeLimitSeconds))};
}

std::int64_t wholeSeconds(double seconds) {
  // NaN compares false with both bounds below and would reach the cast.
  if (std::isnan(seconds)) return 0;
  constexpr double kLargest = 9.0e18;
  // Casting a double beyond the 64-bit range is undefined, hence the clamp just under 2^63, about
  // 9.22e18.
  if (seconds >= kLargest) return static_cast<std::int64_t>(kLargest);
  if (seconds <= -kLargest) return -static_cast<std::int64_t>(kLargest);
  return static_cast<std::int64_t>(std::trunc(seconds));
}

}  // namespace pelorin::CommandOutcome
