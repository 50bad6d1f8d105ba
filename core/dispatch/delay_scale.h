#pragma once

#include "core/base/time_point.h"
#include "core/dispatch/work_queue.h"

namespace pelorin {

// The factor a queue multiplies every delay and period by. It is 1.0 in
// service, so every delay in seconds is the real delay; tests that run real
// processes may shrink it to make long waits short.
class DelayScale {
 public:
  // Refuses a factor that is not a finite number above zero
  // (std::invalid_argument): a zero or negative factor would turn every timer
  // into a busy loop.
  explicit DelayScale(double factor = 1.0);

  double factor() const { return factor_; }

  // The scaled delay as queue time. A negative or NaN delay counts as zero; a
  // delay beyond about thirty years is cut there, so no input overflows.
  Duration apply(Seconds delay) const;

 private:
  double factor_;
};

}  // namespace pelorin
