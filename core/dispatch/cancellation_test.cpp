/*
 * Checks that copies of a token share one flag, that a block runs once whether it was registered
 * before or after the cancel, and that it runs on the cancelling thread.
 */
#include "core/dispatch/cancellation.h"

#include <gtest/gtest.h>

#include <thread>

namespace pelorin::cancellation_test {
namespace {

TEST(CancellationToken, CopiesShareOneFlagAndEachBlockRunsOnce) {
  CancellationToken token;
  const CancellationToken copy = token;
  int early = 0;
  token.onCancel([&] { ++early; });
  EXPECT_FALSE(copy.isCancelled());
  EXPECT_EQ(early, 0);

  copy.cancel();
  copy.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(early, 1);

  int late = 0;
  token.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already cancelled: runs at once
}

TEST(CancellationToken, CancelFromAnotherThreadRunsTheBlocksThere) {
  CancellationToken token;
  std::thread::id ranOn;
  token.onCancel([&] { ranOn = std::this_thread::get_id(); });
  std::thread other([token] { token.cancel(); });
  // Read before the join, because a joined std::thread answers get_id with the id of no thread.
  const std::thread::id otherID = other.get_id();
  other.join();
  EXPECT_EQ(ranOn, otherID);
}

}  // namespace
}  // namespace pelorin::cancellation_test
