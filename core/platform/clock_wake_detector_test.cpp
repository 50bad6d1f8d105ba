#include "core/platform/clock_wake_detector.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/text/language_scope.h"

namespace pelorin::clock_wake_detector_test {
namespace {

// Polls with the wall clock and the uptime clock moved by the given steps.
std::vector<bool> poll(const std::vector<std::pair<double, double>>& steps) {
  double wall = 1735689600.0;
  double uptime = 1000.0;
  ClockWakeDetector detector([&] { return fromSecondsSince1970(wall); }, [&] { return uptime; });
  std::vector<bool> wakes;
  for (const auto& [wallStep, uptimeStep] : steps) {
    wall += wallStep;
    uptime += uptimeStep;
    wakes.push_back(detector.checkWake());
  }
  return wakes;
}

TEST(ClockWakeDetector, FindsTheTimeSpentAsleepBetweenTwoPolls) {
  // The first poll only remembers.
  EXPECT_EQ(poll({{0, 0}}), std::vector<bool>{false});
  EXPECT_EQ(poll({{0, 0}, {3, 3}, {3, 3}}), (std::vector<bool>{false, false, false}));
  // A wall-clock jump of 11 s forward within 3 s counts as a wake.
  EXPECT_EQ(poll({{0, 0}, {14, 3}}), (std::vector<bool>{false, true}));
  // A drift of exactly 10 s does not; a jump backwards never does.
  EXPECT_EQ(poll({{0, 0}, {13, 3}}), (std::vector<bool>{false, false}));
  EXPECT_EQ(poll({{0, 0}, {-3600, 3}}), (std::vector<bool>{false, false}));
  // A long sleep is seen once, on the first poll after it.
  EXPECT_EQ(poll({{0, 0}, {3, 3}, {603, 3}, {3, 3}}),
            (std::vector<bool>{false, false, true, false}));
}

TEST(ClockWakeDetector, NeverCallsAHandlerAndWordsTheWake) {
  ClockWakeDetector detector;
  bool called = false;
  detector.start([&] { called = true; }, [&] { called = true; });
  EXPECT_FALSE(detector.checkWake());
  detector.stop();
  EXPECT_FALSE(called);
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(detector.wakeText(), "компьютер проснулся");
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(detector.wakeText(), "the computer woke up");
}

TEST(ClockWakeDetector, DefaultUptimeRunsForward) {
  const double first = ClockWakeDetector::defaultUptime();
  EXPECT_GE(ClockWakeDetector::defaultUptime(), first);
  EXPECT_GT(first, 0.0);
}

}  // namespace
}  // namespace pelorin::clock_wake_detector_test
