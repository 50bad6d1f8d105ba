#include "core/dns/dns_event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_descriptor.h"

namespace pelorin::dns_event_loop_test {
namespace {

using Clock = DNSEventLoop::Clock;

// A connected pair of datagram sockets: one end watched, the other written.
struct SocketPair {
  FileDescriptor watched, other;
  SocketPair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    watched.reset(fds[0]);
    other.reset(fds[1]);
  }
  void write(char byte) const { ASSERT_EQ(::send(other.get(), &byte, 1, 0), 1); }
};

std::string readAll(int fd) {
  std::string got;
  char byte = 0;
  while (::recv(fd, &byte, 1, 0) == 1) got.push_back(byte);
  return got;
}

// Runs the loop on a thread of its own until the test ends.
struct Running {
  DNSEventLoop& loop;
  std::thread thread;
  explicit Running(DNSEventLoop& events) : loop(events), thread([&] { loop.run(); }) {}
  ~Running() {
    loop.stop();
    thread.join();
  }
  // Runs `work` on the loop and waits for it.
  template <typename Work>
  auto onLoop(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto future = task.get_future();
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    loop.post([shared] { (*shared)(); });
    return future.get();
  }
};

TEST(DNSEventLoopTest, HandlersSeeTheirDescriptorsEventsAndTheRoundEndFollows) {
  DNSEventLoop loop;
  ASSERT_TRUE(loop.ready());
  SocketPair first, second;
  std::vector<std::string> seen;
  std::vector<std::size_t> seenAtRoundEnd;
  std::promise<void> third;
  auto note = [&](std::string text) {
    seen.push_back(std::move(text));
    if (seen.size() == 3) third.set_value();
  };
  ASSERT_TRUE(loop.add(first.watched.get(), EPOLLIN, [&](std::uint32_t events) {
    EXPECT_NE(events & EPOLLIN, 0u);
    std::string got = readAll(first.watched.get());
    note("first:" + got);
    // Written in a round: heard in one to come, after this round's end.
    if (got == "a") first.write('c');
  }));
  ASSERT_TRUE(loop.add(second.watched.get(), EPOLLIN,
                       [&](std::uint32_t) { note("second:" + readAll(second.watched.get())); }));
  loop.setRoundEnd([&] { seenAtRoundEnd.push_back(seen.size()); });
  first.write('a');
  second.write('b');
  {
    Running running(loop);
    third.get_future().get();
    running.onLoop([] { return 0; });
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE((seen[0] == "first:a" && seen[1] == "second:b") ||
              (seen[0] == "second:b" && seen[1] == "first:a"))
      << seen[0] << " " << seen[1];
  EXPECT_EQ(seen[2], "first:c");
  // Some round ended with both early ones seen and the late one not yet.
  EXPECT_NE(std::find(seenAtRoundEnd.begin(), seenAtRoundEnd.end(), 2u), seenAtRoundEnd.end());
}

TEST(DNSEventLoopTest, ARemovedWatchHearsNothingMoreAlsoWhenItsNumberIsReused) {
  DNSEventLoop loop;
  SocketPair pair;
  int oldCalls = 0, newCalls = 0;
  auto watch = loop.add(pair.watched.get(), EPOLLIN, [&](std::uint32_t) { oldCalls += 1; });
  ASSERT_TRUE(watch);
  pair.write('x');
  loop.remove(*watch);
  // The same descriptor again, under a new watch: only the new handler runs.
  auto again = loop.add(pair.watched.get(), EPOLLIN, [&](std::uint32_t) {
    newCalls += 1;
    readAll(pair.watched.get());
  });
  ASSERT_TRUE(again);
  {
    Running running(loop);
    running.onLoop([] { return 0; });
  }
  EXPECT_EQ(oldCalls, 0);
  EXPECT_EQ(newCalls, 1);
  // The old watch is gone: changing it fails and touches nothing.
  EXPECT_FALSE(loop.modify(*watch, EPOLLIN | EPOLLOUT));
}

// A handler that closes its own descriptor and the others of the round (as
// the relay does when an answer ends a query): the events already read for
// them are dropped, and nothing it held is freed under it (AddressSanitizer).
TEST(DNSEventLoopTest, AHandlerMayRemoveItselfAndOthersOfItsRound) {
  DNSEventLoop loop;
  std::vector<SocketPair> pairs(4);
  std::vector<DNSEventLoop::Watch> watches;
  auto calls = std::make_shared<int>(0);
  for (auto& pair : pairs) {
    auto label = std::make_shared<std::string>("held by the handler");
    auto watch = loop.add(pair.watched.get(), EPOLLIN, [&, calls, label](std::uint32_t) {
      *calls += 1;
      for (auto& each : watches) loop.forget(each);
      for (auto& each : pairs) each.watched.close();
      // Its own captures are still there after its removal.
      EXPECT_EQ(*label, "held by the handler");
      // New watches made meanwhile take no place of a removed one in this round.
      SocketPair fresh;
      auto added = loop.add(fresh.watched.get(), EPOLLIN, [](std::uint32_t) {});
      ASSERT_TRUE(added);
      for (auto& each : watches) EXPECT_NE(added->index, each.index);
      loop.remove(*added);
    });
    ASSERT_TRUE(watch);
    watches.push_back(*watch);
    pair.write('x');
  }
  {
    Running running(loop);
    running.onLoop([] { return 0; });
  }
  EXPECT_EQ(*calls, 1);
}

TEST(DNSEventLoopTest, OutputIsReportedOnlyWhileAsked) {
  DNSEventLoop loop;
  SocketPair pair;
  std::vector<std::uint32_t> seen;
  DNSEventLoop::Watch watch;
  auto added = loop.add(pair.watched.get(), EPOLLIN, [&](std::uint32_t events) {
    seen.push_back(events);
    if ((events & EPOLLOUT) != 0) loop.modify(watch, EPOLLIN);
    readAll(pair.watched.get());
  });
  ASSERT_TRUE(added);
  watch = *added;
  {
    Running running(loop);
    running.onLoop([&] { return loop.modify(watch, EPOLLIN | EPOLLOUT); });
    running.onLoop([] { return 0; });
    pair.write('x');
    running.onLoop([] { return 0; });
  }
  // Writable once while asked, then only the datagram; never writable again.
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.front() & EPOLLOUT, 0u);
  std::size_t writable = 0;
  for (std::uint32_t events : seen) writable += (events & EPOLLOUT) != 0 ? 1 : 0;
  EXPECT_EQ(writable, 1u);
}

TEST(DNSEventLoopTest, TimersRunInTheirOrderOnceDueAndACancelledOneNever) {
  DNSEventLoop loop;
  std::vector<std::string> ran;
  std::promise<void> last;
  const auto now = Clock::now();
  // Added out of order; all already due, so no test waits for a clock.
  loop.addTimer(now - std::chrono::milliseconds(1), [&] { ran.push_back("second"); });
  auto cancelled = loop.addTimer(now - std::chrono::milliseconds(3), [&] { ran.push_back("no"); });
  loop.addTimer(now - std::chrono::milliseconds(2), [&] { ran.push_back("first"); });
  loop.addTimer(now, [&] {
    ran.push_back("third");
    // One a timer adds for now runs too, in a round to come.
    loop.addTimer(Clock::now(), [&] {
      ran.push_back("added");
      last.set_value();
    });
  });
  // Far ahead: never due in this test.
  loop.addTimer(now + std::chrono::hours(1), [&] { ran.push_back("later"); });
  loop.cancelTimer(cancelled);
  {
    Running running(loop);
    last.get_future().get();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "added"}));
}

TEST(DNSEventLoopTest, AnEarlierTimerAddedWhileALaterIsSetRunsFirst) {
  DNSEventLoop loop;
  std::vector<int> ran;
  std::promise<void> done;
  loop.addTimer(Clock::now() + std::chrono::hours(1), [&] { ran.push_back(1); });
  Running running(loop);
  running.onLoop([] { return 0; });  // the timerfd is set for the hour
  running.onLoop([&] {
    loop.addTimer(Clock::now(), [&] {
      ran.push_back(2);
      done.set_value();
    });
    return 0;
  });
  done.get_future().get();
  EXPECT_EQ(running.onLoop([&] { return ran; }), std::vector<int>{2});
}

TEST(DNSEventLoopTest, WorkPostedFromManyThreadsRunsOnTheLoopThreadInEachPostersOrder) {
  DNSEventLoop loop;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> left{kThreads * kEach};
  std::promise<void> done;
  std::thread::id loopThread;
  bool allOnLoop = true;
  {
    Running running(loop);
    loopThread = running.thread.get_id();
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kThreads; ++poster) {
      posters.emplace_back([&, poster] {
        for (int item = 0; item < kEach; ++item) {
          loop.post([&, poster, item] {
            if (std::this_thread::get_id() != loopThread) allOnLoop = false;
            seen[static_cast<std::size_t>(poster)].push_back(item);
            if (--left == 0) done.set_value();
          });
        }
      });
    }
    for (auto& poster : posters) poster.join();
    done.get_future().get();
  }
  EXPECT_TRUE(allOnLoop);
  for (const auto& items : seen) {
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kEach));
    for (int item = 0; item < kEach; ++item) EXPECT_EQ(items[static_cast<std::size_t>(item)], item);
  }
}

TEST(DNSEventLoopTest, AThrowingHandlerOrTimerLeavesTheLoopRunning) {
  DNSEventLoop loop;
  SocketPair pair;
  ASSERT_TRUE(loop.add(pair.watched.get(), EPOLLIN, [&](std::uint32_t) {
    readAll(pair.watched.get());
    throw std::runtime_error("handler");
  }));
  loop.addTimer(Clock::now(), [] { throw std::runtime_error("timer"); });
  pair.write('x');
  Running running(loop);
  running.onLoop([] { return 0; });
  loop.post([] { throw std::runtime_error("posted"); });
  EXPECT_EQ(running.onLoop([] { return 7; }), 7);
}

TEST(DNSEventLoopTest, StopFromAnotherThreadEndsAnIdleLoop) {
  DNSEventLoop loop;
  std::thread thread([&] { loop.run(); });
  loop.stop();
  thread.join();
  SUCCEED();
}

}  // namespace
}  // namespace pelorin::dns_event_loop_test
