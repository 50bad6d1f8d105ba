/*
 * Checks the timers in virtual time: when each first fires, how often, and what makes them start
 * over. The handlers only count, and the queue moves only when a test advances it, so each count
 * follows exactly from the seconds passed. The number of pending timers on the queue shows whether
 * any are left behind.
 */
#include "core/engine/watchdog/engine_timers.h"

#include <gtest/gtest.h>

#include "core/dispatch/virtual_work_queue.h"

namespace pelorin::engine_timers_test {
namespace {

struct Counts {
  int ticks = 0;
  int pings = 0;
  int monitors = 0;
};

class EngineTimersTest : public ::testing::Test {
 protected:
  // The initialiser of timers reads queue, and members are built in the order they are declared,
  // so queue has to stand above it.
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  Counts counts;
  EngineTimers timers{queue, [this] { ++counts.ticks; }, [this] { ++counts.pings; },
                      [this] { ++counts.monitors; }};
  WatchdogSettings settings;
};

TEST_F(EngineTimersTest, NothingEnabledMeansNoWakeUps) {
  timers.update(settings, false);
  EXPECT_FALSE(timers.running());
  EXPECT_EQ(queue->pendingCount(), 0u);
  queue->advance(Seconds(3600));
  EXPECT_EQ(counts.ticks + counts.pings + counts.monitors, 0);
  // Enabled: all three run; disabled again: none is left waiting.
  timers.update(settings, true);
  EXPECT_EQ(queue->pendingCount(), 3u);
  timers.update(settings, false);
  EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(EngineTimersTest, FirstFiresAndPeriods) {
  settings.periodSeconds = 15;
  settings.pingPeriodSeconds = 5;
  timers.update(settings, true);
  queue->advance(Seconds(1));
  EXPECT_EQ(counts.pings, 1);  // the first ping comes after 1 s
  EXPECT_EQ(counts.ticks, 0);
  queue->advance(Seconds(14));
  EXPECT_EQ(counts.ticks, 1);     // one full period after the start
  EXPECT_EQ(counts.pings, 3);     // 1, 6, 11 s
  EXPECT_EQ(counts.monitors, 5);  // every 3 s
}

TEST_F(EngineTimersTest, PeriodsAreClampedAndOnlyAChangeRecreatesTheTimers) {
  struct Row {
    std::int64_t period, ping;
    EngineTimers::Periods clamped;
  };
  // 0 and -3 rise to the lower bounds, 61 and 301 fall to the upper ones; 5 lies inside both
  // ranges and passes unchanged.
  const Row rows[] = {{0, 0, {5, 1}}, {-3, 61, {5, 60}}, {301, 5, {300, 5}}};
  for (const Row& row : rows) {
    settings.periodSeconds = row.period;
    settings.pingPeriodSeconds = row.ping;
    EXPECT_EQ(EngineTimers::periods(settings), row.clamped);
  }
  settings.periodSeconds = 2;
  settings.pingPeriodSeconds = 5;
  timers.update(settings, true);
  // Four seconds in, the 5 s tick is one second away. Had the next update made new timers, the
  // tick would move to 9 s and the count at 5 s would be 0.
  queue->advance(Seconds(4));
  settings.periodSeconds = 4;  // clamped to 5 as well: the phase stays
  timers.update(settings, true);
  queue->advance(Seconds(1));
  EXPECT_EQ(counts.ticks, 1);
  settings.pingPeriodSeconds = 10;  // a ping change re-creates all three
  timers.update(settings, true);
  queue->advance(Seconds(4));
  EXPECT_EQ(counts.ticks, 1);
  queue->advance(Seconds(1));
  EXPECT_EQ(counts.ticks, 2);
}

}  // namespace
}  // namespace pelorin::engine_timers_test
