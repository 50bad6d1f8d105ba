/*
 * Runs a table of factor and delay pairs through apply, comparing the queue time exactly, then
 * checks which factors the constructor refuses.
 */
#include "core/dispatch/delay_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pelorin::delay_scale_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(DelayScaleTest, ScalesDelaysAndKeepsEveryInputInRange) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double factor;
    double delaySeconds;
    Duration expected;
  };
  // The first four rows are plain products. The others meet the clamps: zero, negative and NaN
  // delays end at zero, infinity and 1e306 at the cap of 1e9 seconds.
  const Case cases[] = {
      {1.0, 15, seconds(15)},
      {1.0, 0.2, milliseconds(200)},
      {0.01, 60, milliseconds(600)},
      {2.0, 2.5, seconds(5)},
      {1.0, 0, Duration::zero()},
      {1.0, -3, Duration::zero()},
      {1.0, std::nan(""), Duration::zero()},
      {1.0, -infinity, Duration::zero()},
      {1.0, infinity, seconds(1'000'000'000)},
      {1e6, 1e300, seconds(1'000'000'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.factor << " x " << c.delaySeconds);
    EXPECT_EQ(DelayScale(c.factor).apply(Seconds(c.delaySeconds)), c.expected);
  }
}

TEST(DelayScaleTest, RefusesFactorsThatAreNotAboveZero) {
  for (double factor : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(factor);
    // The braces keep this an expression; with parentheses the statement would declare a new
    // DelayScale named factor, and nothing would throw.
    EXPECT_THROW(DelayScale{factor}, std::invalid_argument);
  }
  EXPECT_EQ(DelayScale().factor(), 1.0);
}

}  // namespace
}  // namespace pelorin::delay_scale_test
