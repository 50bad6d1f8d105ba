/*
 * Sends this process one signal twice and checks that both reach the callback, with the right
 * number and on the queue.
 */
#include "agent/app/signal_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "core/dispatch/asio_work_queue.h"
#include "testlab/wait_until.h"

namespace pelorin::signal_watcher_test {
namespace {

TEST(SignalWatcher, DeliversEachSignalOnTheQueue) {
  // Blocked before the queue's threads start, as the program does.
  SignalWatcher::blockInThisThread({SIGUSR2});
  AsioWorkQueue queue(AsioWorkQueue::Options{.label = "pelorin.agent.test"});
  std::atomic<int> delivered{0};
  std::atomic<bool> onQueue{true};
  {
    SignalWatcher watcher({SIGUSR2}, queue, [&](int number) {
      if (number != SIGUSR2 || !queue.isCurrent()) onQueue = false;
      ++delivered;
    });
    ::kill(::getpid(), SIGUSR2);
    // The second signal waits for the first to be delivered: pending copies of a standard signal
    // merge into one, and the count could then stay at 1.
    ASSERT_TRUE(testlab::waitUntil([&] { return delivered == 1; }));
    ::kill(::getpid(), SIGUSR2);
    ASSERT_TRUE(testlab::waitUntil([&] { return delivered == 2; }));
  }
  EXPECT_TRUE(onQueue);
  queue.shutdown(Seconds(1));
}

}  // namespace
}  // namespace pelorin::signal_watcher_test
