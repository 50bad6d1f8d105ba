#include "core/dispatch/virtual_work_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace pelorin::virtual_work_queue_test {
namespace {

// Seconds of virtual time since the queue started.
double secondsAt(Instant instant) {
  return Seconds(instant - Instant{}).count();
}

struct GridCase {
  const char* name;
  // How long each fire takes, by fire number (further fires take no time).
  std::vector<double> fireDurations;
  // A block that starts at 4 s and keeps the queue busy this long (0: none).
  double busyAt4 = 0;
  std::vector<double> expectedFires;
};

class RepeatingGridTest : public ::testing::TestWithParam<GridCase> {};

// Period 5 s, first fire after 5 s; the fires must stay on the 5 s grid.
TEST_P(RepeatingGridTest, FiresStayOnThePlannedGrid) {
  const GridCase& grid = GetParam();
  VirtualWorkQueue queue;
  std::vector<double> fires;
  RepeatingTimer timer = queue.repeating(Seconds(5), Seconds(5), [&] {
    std::size_t index = fires.size();
    fires.push_back(secondsAt(queue.now()));
    if (index < grid.fireDurations.size()) queue.elapse(Seconds(grid.fireDurations[index]));
  });
  if (grid.busyAt4 > 0) {
    queue.postDelayed(Seconds(4), [&] { queue.elapse(Seconds(grid.busyAt4)); });
  }
  queue.advance(Seconds(26));
  EXPECT_EQ(fires, grid.expectedFires);
}

INSTANTIATE_TEST_SUITE_P(
    Load, RepeatingGridTest,
    ::testing::Values(GridCase{"idle", {}, 0, {5, 10, 15, 20, 25}},
                      // Not 5, 12, 19: the period counts from the planned time.
                      GridCase{"slowFires", {2, 2, 2, 2, 2}, 0, {5, 10, 15, 20, 25}},
                      // The 10 s fire is late and runs at once; 15 s is back on the grid.
                      GridCase{"oneFireLongerThanThePeriod", {7}, 0, {5, 12, 15, 20, 25}},
                      // 10 s and 15 s are missed: coalesced into one fire, no burst.
                      GridCase{"twoGridPointsMissed", {12}, 0, {5, 17, 20, 25}},
                      // Another block holds the queue from 4 s to 12 s.
                      GridCase{"queueBusyWithOtherWork", {}, 8, {12, 15, 20, 25}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualWorkQueueTest, DelayedWorkRunsAtItsTimeAndAdvanceEndsAtTheTarget) {
  VirtualWorkQueue queue;
  std::vector<double> ranAt;
  queue.postDelayed(Seconds(90), [&] { ranAt.push_back(secondsAt(queue.now())); });
  queue.postDelayed(Seconds(30), [&] {
    ranAt.push_back(secondsAt(queue.now()));
    // Work scheduled by work runs when its own time comes.
    queue.postDelayed(Seconds(15), [&] { ranAt.push_back(secondsAt(queue.now())); });
  });
  queue.advance(Seconds(60));
  EXPECT_EQ(ranAt, (std::vector<double>{30, 45}));
  EXPECT_EQ(secondsAt(queue.now()), 60);
  queue.advance(Seconds(60));
  EXPECT_EQ(ranAt, (std::vector<double>{30, 45, 90}));
  EXPECT_EQ(secondsAt(queue.now()), 120);
}

TEST(VirtualWorkQueueTest, RunUntilIdleRunsChainsWithoutMovingTheClock) {
  VirtualWorkQueue queue;
  int ran = 0;
  queue.post([&] {
    ++ran;
    queue.post([&] { ++ran; });
    queue.postDelayed(Seconds(0), [&] { ++ran; });
    queue.runOnWorker([&] { queue.post([&] { ++ran; }); });
  });
  queue.postDelayed(Seconds(1), [&] { ran += 100; });
  queue.runUntilIdle();
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(secondsAt(queue.now()), 0);
  EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST(VirtualWorkQueueTest, DelayScaleShrinksDelaysAndPeriods) {
  VirtualWorkQueue queue({.delayScale = 0.5});
  EXPECT_EQ(queue.delayScale(), 0.5);
  std::vector<double> ranAt;
  queue.postDelayed(Seconds(10), [&] { ranAt.push_back(secondsAt(queue.now())); });
  RepeatingTimer timer =
      queue.repeating(Seconds(1), Seconds(4), [&] { ranAt.push_back(secondsAt(queue.now())); });
  queue.advance(Seconds(5.5));  // queue time: not scaled
  EXPECT_EQ(ranAt, (std::vector<double>{0.5, 2.5, 4.5, 5}));
}

TEST(VirtualWorkQueueTest, DrivingFromInsideABlockIsRefused) {
  VirtualWorkQueue queue;
  bool refused = false;
  queue.post([&] {
    try {
      queue.advance(Seconds(1));
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  queue.runUntilIdle();
  EXPECT_TRUE(refused);
}

TEST(VirtualWorkQueueTest, WallClockMovesWithVirtualTime) {
  TimePoint start = fromSecondsSince1970(1'000'000);
  VirtualWorkQueue queue({.wallStart = start});
  auto clock = queue.wallClock();
  EXPECT_EQ(clock(), start);
  queue.advance(Seconds(300));
  queue.elapse(Seconds(1.5));
  EXPECT_EQ(secondsSince1970(clock()), 1'000'301.5);
}

TEST(VirtualWorkQueueTest, ShutdownRunsPostedBlocksWithinTheLimitAndDropsTheRest) {
  VirtualWorkQueue queue;
  int blocks = 0;
  bool droppedRan = false;
  for (int index = 0; index < 4; ++index) {
    queue.post([&] {
      ++blocks;
      queue.elapse(Seconds(3));
    });
  }
  queue.postDelayed(Seconds(1), [&] { droppedRan = true; });
  queue.runOnWorker([&] { droppedRan = true; });
  // Blocks start at 0 s and 3 s; at 6 s the 5 s limit has passed.
  queue.shutdown(Seconds(5));
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(queue.pendingCount(), 0u);
  queue.advance(Seconds(10));
  EXPECT_FALSE(droppedRan);
}

}  // namespace
}  // namespace pelorin::virtual_work_queue_test
