/*
 * Checks the factor once, at construction, then multiplies delays by it and clamps the product at
 * both ends, so the cast to Duration never meets NaN or infinity.
 */
#include "core/dispatch/delay_scale.h"

#include <cmath>
#include <stdexcept>

namespace pelorin {

namespace {

constexpr double kLongestDelaySeconds = 1e9;

}  // namespace

DelayScale::DelayScale(double factor) : factor_(factor) {
  if (!std::isfinite(factor) || factor <= 0.0) {
    throw std::invalid_argument("delay scale must be a finite number above zero");
  }
}

Duration DelayScale::apply(Seconds delay) const {
  double seconds = delay.count() * factor_;
  if (!(seconds > 0.0)) return Duration::zero();  // also NaN
  // Factor 1e6 with a delay of 1e300 gives 1e306, cut here to 1e9.
  if (seconds > kLongestDelaySeconds) seconds = kLongestDelaySeconds;
  return std::chrono::duration_cast<Duration>(Seconds(seconds));
}

}  // namespace pelorin
