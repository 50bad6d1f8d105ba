/*
 * Checks the pacing of log lines on a clock that moves only when a test moves it, so each
 * one-second limit is hit exactly and without waiting. Written lines are collected in order and
 * compared with the expected texts.
 */
#include "core/base/paced_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::paced_log_test {
namespace {

using namespace std::chrono_literals;

// A paced log on a clock the test moves by hand.
struct Paced {
  // The log's callbacks hold a pointer to this object, so it must stay where it was made.
  PacedLog::Instant now{};
  std::vector<std::string> lines;
  PacedLog log{[this](const std::string& line) { lines.push_back(line); }, [this] { return now; }};
};

TEST(PacedLog, AKeyWritesAtMostOnceASecondAndTheNextLineCountsWhatWasHeldBack) {
  Paced paced;
  EXPECT_TRUE(paced.log.write("uid 1001", "отказ 1"));
  // 999 lines, the last of them 999 ms after the written one.
  for (int index = 2; index <= 1000; ++index) {
    paced.now += 1ms;
    EXPECT_FALSE(paced.log.write("uid 1001", "отказ " + std::to_string(index)));
  }
  EXPECT_EQ(paced.lines, std::vector<std::string>{"отказ 1"});

  // A second after the written line (not after the last one held back).
  paced.now = PacedLog::Instant{} + 1s;
  EXPECT_TRUE(paced.log.write("uid 1001", "отказ 1001"));
  // One millisecond short of the second: held back, and counted in the next written line.
  paced.now += 999ms;
  EXPECT_FALSE(paced.log.write("uid 1001", "отказ 1002"));
  paced.now += 1ms;
  EXPECT_TRUE(paced.log.write("uid 1001", "отказ 1003"));
  // Nothing was held back in between, so this line gets no note.
  paced.now += 5s;
  EXPECT_TRUE(paced.log.write("uid 1001", "отказ 1004"));
  EXPECT_EQ(paced.lines, (std::vector<std::string>{
                             "отказ 1",
                             "отказ 1001 (пропущено таких же строк: 999)",
                             "отказ 1003 (пропущено таких же строк: 1)",
                             "отказ 1004",
                         }));
}

TEST(PacedLog, KeysDoNotHoldEachOtherBack) {
  Paced paced;
  EXPECT_TRUE(paced.log.write("uid 1001", "a"));
  EXPECT_TRUE(paced.log.write("uid 1002", "b"));
  EXPECT_FALSE(paced.log.write("uid 1001", "a"));
  EXPECT_TRUE(paced.log.write("take-over 1001", "c"));
  EXPECT_EQ(paced.lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PacedLog, ManyKeysAtOnceAreAllWrittenAndKeepTheirPace) {
  Paced paced;
  // More keys than the table holds before it drops old ones. The clock stands still, so no entry
  // is old enough to drop.
  for (int key = 0; key < 1500; ++key) EXPECT_TRUE(paced.log.write(std::to_string(key), "x"));
  // Within the second every key still holds back.
  EXPECT_FALSE(paced.log.write("0", "x"));
  EXPECT_FALSE(paced.log.write("1499", "x"));
  EXPECT_EQ(paced.lines.size(), 1500u);
}

}  // namespace
}  // namespace pelorin::paced_log_test
