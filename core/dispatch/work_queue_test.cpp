// Behaviour both queues share, run against the real queue and the virtual one.
#include "core/dispatch/work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch/asio_work_queue.h"
#include "core/dispatch/virtual_work_queue.h"
#include "testlab/wait_until.h"

namespace pelorin::work_queue_test {
namespace {

using std::chrono::seconds;

// The failures a queue reported, from any thread.
class ReportedFailures {
 public:
  // The returned function points at this object, so the object must outlive the queue that reports
  // to it. The lock is needed because a worker job reports on its own thread.
  FailureReporter reporter() {
    return [this](const std::string& what) {
      std::lock_guard lock(mutex_);
      failures_.push_back(what);
    };
  }
  std::vector<std::string> list() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

// What the shared tests need from a queue besides the interface: a way to let
// time pass and to wait for something to happen. On the real queue waits are
// generous and only occurrence is checked, never speed.
struct RealHarness {
  // Declared before the queue, so it is built first and destroyed last; the reporter's pointer
  // stays valid for the queue's whole life.
  ReportedFailures failures;
  AsioWorkQueue queue{{.label = "pelorin.test",
                       .delayScale = 1.0,
                       .workerThreads = 2,
                       .reportFailure = failures.reporter()}};

  // Lets `span` of queue time pass and runs what became due.
  void pass(Seconds span) {
    std::this_thread::sleep_for(span);
    // The empty block queues up behind the blocks already posted, so those have finished when
    // `pass` returns. It is a block of its own and would trigger a block-end hook; tests that
    // record block ends use `letPass`.
    queue.runSync([] {});
  }
  // Waits until `done` is ready; false after a generous limit.
  bool await(std::future<void>& done) {
    return done.wait_for(seconds(60)) == std::future_status::ready;
  }
  // Lets `span` of queue time pass without running a block of its own.
  void letPass(Seconds span) { std::this_thread::sleep_for(span); }
  // Waits until `condition` holds; false after a generous limit.
  bool settle(const std::function<bool()>& condition) { return testlab::waitUntil(condition); }
};

// Nothing runs here unless the test drives, so waiting means driving. `await` and `settle` run
// only what is due at the current virtual time; a block with a delay needs `pass` or `letPass`
// first. Those two are the same here, because advancing the clock adds no block.
struct VirtualHarness {
  ReportedFailures failures;
  VirtualWorkQueue queue{{.reportFailure = failures.reporter()}};

  void pass(Seconds span) { queue.advance(span); }
  bool await(std::future<void>& done) {
    queue.runUntilIdle();
    // A zero wait only reads the state: after the drive the block has either run or needs the
    // clock to move, so waiting longer would not help.
    return done.wait_for(seconds(0)) == std::future_status::ready;
  }
  void letPass(Seconds span) { queue.advance(span); }
  bool settle(const std::function<bool()>& condition) {
    queue.runUntilIdle();
    return condition();
  }
};

template <typename Harness>
class WorkQueueTest : public ::testing::Test {
 protected:
  Harness harness;
  // Typed as the interface, so the tests use only what both queues offer; whatever differs goes
  // through `harness`.
  WorkQueue& queue = harness.queue;

  // Records the order of events from any thread.
  std::mutex mutex;
  // Tests number their own events from 1; 0 is kept for the block-end hook, which `settleEnds`
  // counts.
  std::vector<int> events;
  void record(int event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  std::vector<int> recorded() {
    std::lock_guard lock(mutex);
    return events;
  }
  void forget() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  // Waits until the block end (event 0) was recorded `count` times.
  bool settleEnds(std::size_t count) {
    // Asks for at least `count`, since the real queue may run on between two looks. The comparison
    // of the whole list that follows in the tests is what catches an end too many.
    return this->harness.settle([this, count] {
      std::vector<int> seen = recorded();
      return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), 0)) >= count;
    });
  }
};

using Harnesses = ::testing::Types<RealHarness, VirtualHarness>;
TYPED_TEST_SUITE(WorkQueueTest, Harnesses);

TYPED_TEST(WorkQueueTest, PostedBlocksRunInOrderOnTheQueue) {
  EXPECT_FALSE(this->queue.isCurrent());
  std::atomic<int> offQueue{0};
  for (int event = 1; event <= 5; ++event) {
    this->queue.post([this, event, &offQueue] {
      if (!this->queue.isCurrent()) ++offQueue;
      this->record(event);
    });
  }
  std::promise<void> done;
  // Posted last, so once the promise is set the five blocks before it are over and the list is
  // complete.
  this->queue.post([&done] { done.set_value(); });
  auto finished = done.get_future();
  ASSERT_TRUE(this->harness.await(finished));
  EXPECT_EQ(this->recorded(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(offQueue.load(), 0);
}

// Event 1 comes first because `runSync` waits behind the earlier post. Event 3 between 2 and 4
// shows the nested call ran inline: had it been queued behind its caller, it could not run before
// 4.
TYPED_TEST(WorkQueueTest, RunSyncWaitsForEarlierBlocksAndRunsInlineFromTheQueue) {
  this->queue.post([this] { this->record(1); });
  bool ran = this->queue.runSync([this] {
    this->record(2);
    // From the queue itself: runs at once instead of waiting for itself.
    EXPECT_TRUE(this->queue.runSync([this] { this->record(3); }));
    this->record(4);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(this->recorded(), (std::vector<int>{1, 2, 3, 4}));
}

TYPED_TEST(WorkQueueTest, CancelledDelayedWorkNeverRuns) {
  std::atomic<int> cancelledRuns{0};
  CancellableWork soon;
  bool cancelledInTime = false;
  // Scheduled and cancelled within one block, as the engine does: the item
  // cannot fire in between, so the cancel is certain to win.
  this->queue.runSync([&] {
    soon = this->queue.postDelayed(Seconds(0.05), [&] { ++cancelledRuns; });
    EXPECT_TRUE(soon.isPending());
    cancelledInTime = soon.cancel();
  });
  EXPECT_TRUE(cancelledInTime);
  EXPECT_FALSE(soon.isPending());
  // From another thread, well before its time.
  CancellableWork later = this->queue.postDelayed(Seconds(0.1), [&] { ++cancelledRuns; });
  // An hour away, so a cancel from the test's thread cannot lose to the fire, even on a slow
  // machine.
  CancellableWork far = this->queue.postDelayed(Seconds(3600), [&] { ++cancelledRuns; });
  EXPECT_TRUE(far.cancel());

  // A later item proves the cancelled ones' time has passed.
  std::promise<void> reached;
  CancellableWork sentinel =
      this->queue.postDelayed(Seconds(0.3), [&reached] { reached.set_value(); });
  bool laterCancelled = false;
  this->queue.runSync([&] { laterCancelled = later.cancel(); });
  this->harness.pass(Seconds(0.4));
  auto passed = reached.get_future();
  ASSERT_TRUE(this->harness.await(passed));
  // On the real queue the test's thread may be held up for more than 0.1 s, and the cancel of
  // `later` then comes too late. The expected count follows the answer: true means no run, false
  // means exactly one.
  EXPECT_EQ(cancelledRuns.load(), laterCancelled ? 0 : 1);
  EXPECT_FALSE(sentinel.isPending());
  EXPECT_FALSE(sentinel.cancel()) << "an item that ran cannot be cancelled";
  EXPECT_FALSE(CancellableWork().cancel());
}

TYPED_TEST(WorkQueueTest, DelayedWorkRunsInDeadlineOrder) {
  std::promise<void> done;
  // Scheduled within one block, so that the deadlines keep their spacing.
  this->queue.runSync([&] {
    // Scheduled as 1.0, 0.2, 0.6 s: running in the order of scheduling would record 3, 1, 2, so
    // only deadline order passes.
    this->queue.postDelayed(Seconds(1.0), [this, &done] {
      this->record(3);
      done.set_value();
    });
    this->queue.postDelayed(Seconds(0.2), [this] { this->record(1); });
    this->queue.postDelayed(Seconds(0.6), [this] { this->record(2); });
  });
  this->harness.pass(Seconds(1.1));
  auto finished = done.get_future();
  ASSERT_TRUE(this->harness.await(finished));
  EXPECT_EQ(this->recorded(), (std::vector<int>{1, 2, 3}));
}

TYPED_TEST(WorkQueueTest, WorkerResultsComeBackOnTheQueue) {
  std::thread::id queueThread;
  this->queue.runSync([&] { queueThread = std::this_thread::get_id(); });

  // Both flags start at the opposite of the expected value, so a step that never stored its answer
  // fails the test.
  std::atomic<bool> workOnQueue{true};
  std::atomic<bool> resultOnQueue{false};
  std::thread::id resultThread;
  int result = 0;
  std::promise<void> done;
  this->queue.runInBackground(
      [&] {
        workOnQueue = this->queue.isCurrent();
        return 42;
      },
      [&](int value) {
        resultOnQueue = this->queue.isCurrent();
        resultThread = std::this_thread::get_id();
        result = value;
        // Set last: the promise publishes the plain writes to `result` and `resultThread`, which
        // the test's thread reads after the wait.
        done.set_value();
      });
  auto finished = done.get_future();
  ASSERT_TRUE(this->harness.await(finished));
  EXPECT_FALSE(workOnQueue.load());
  EXPECT_TRUE(resultOnQueue.load());
  EXPECT_EQ(resultThread, queueThread);
  EXPECT_EQ(result, 42);

  std::promise<void> voidDone;
  // Work that returns nothing takes the other branch of `runInBackground`, where `done` is called
  // without an argument.
  this->queue.runInBackground([] {},
                              [&] {
                                EXPECT_TRUE(this->queue.isCurrent());
                                voidDone.set_value();
                              });
  auto voidFinished = voidDone.get_future();
  EXPECT_TRUE(this->harness.await(voidFinished));
}

TYPED_TEST(WorkQueueTest, RepeatingTimerStopsWhenCancelledOrDropped) {
  for (bool dropInsteadOfCancel : {false, true}) {
    SCOPED_TRACE(dropInsteadOfCancel ? "dropped" : "cancelled");
    std::atomic<int> fires{0};
    std::promise<void> third;
    // Declared after `fires` and `third`, so it is destroyed before them if an assertion leaves
    // the loop early, and dropping it cancels the timer that refers to them.
    auto timer =
        std::make_unique<RepeatingTimer>(this->queue.repeating(Seconds(0.01), Seconds(0.01), [&] {
          // Exactly 3, not at least 3: the timer goes on firing, and setting a promise twice
          // throws.
          if (++fires == 3) third.set_value();
        }));
    this->harness.pass(Seconds(0.05));
    auto reachedThird = third.get_future();
    ASSERT_TRUE(this->harness.await(reachedThird));

    int firesAtStop = 0;
    // Stopping and reading the count share one block. Fires run on the queue too, so none can slip
    // in between and make `firesAtStop` too low.
    this->queue.runSync([&] {
      if (dropInsteadOfCancel) {
        timer.reset();
      } else {
        timer->cancel();
        EXPECT_FALSE(timer->isActive());
      }
      firesAtStop = fires;
    });
    // Ten periods long, enough for a timer that is still armed to show itself.
    this->harness.pass(Seconds(0.1));
    EXPECT_EQ(fires.load(), firesAtStop);
  }
}

// The watchdog is a repeating timer: one failed tick must not end it.
TYPED_TEST(WorkQueueTest, ARepeatingTimerThatThrowsIsReportedAndStaysOnItsGrid) {
  std::atomic<int> fires{0};
  std::promise<void> fifth;
  RepeatingTimer timer = this->queue.repeating(Seconds(0.01), Seconds(0.01), [&] {
    const int fire = ++fires;
    // Set on the fifth fire, past both failures, so reaching it proves the timer survived them.
    // Later fires throw nothing, so the list of failures stays at two however many fires the real
    // queue fits in.
    if (fire == 5) fifth.set_value();
    if (fire == 2) throw std::runtime_error("the second tick fails");
    // Not a std::exception, so there is no text to pass on and the reporter gets "unknown
    // exception".
    if (fire == 3) throw 3;
  });
  this->harness.pass(Seconds(0.1));
  auto reachedFifth = fifth.get_future();
  ASSERT_TRUE(this->harness.await(reachedFifth)) << "the timer stopped after the failed tick";
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(this->harness.failures.list(),
            (std::vector<std::string>{"the second tick fails", "unknown exception"}));
  timer.cancel();
  EXPECT_FALSE(timer.isActive());
}

TYPED_TEST(WorkQueueTest, EveryKindOfBlockThatThrowsIsReportedAndTheQueueGoesOn) {
  using Throw = std::function<void(WorkQueue&, Task)>;
  struct Case {
    const char* name;
    Throw start;
  };
  const std::vector<Case> cases{
      {"posted", [](WorkQueue& queue, Task task) { queue.post(std::move(task)); }},
      {"delayed",
       [](WorkQueue& queue, Task task) { queue.postDelayed(Seconds(0), std::move(task)); }},
      {"worker job", [](WorkQueue& queue, Task task) { queue.runOnWorker(std::move(task)); }},
      {"run and waited for",
       [](WorkQueue& queue, Task task) {
         EXPECT_TRUE(queue.runSync(std::move(task))) << "a block that threw has run";
       }},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each block throws the name of its own case, so the reports tell which kind of block was lost
    // or reported twice.
    c.start(this->queue, [name = std::string(c.name)] { throw std::runtime_error(name); });
    expected.push_back(c.name);
    // The queue still runs what comes after the failure.
    std::promise<void> after;
    this->queue.postDelayed(Seconds(0.01), [&after] { after.set_value(); });
    this->harness.pass(Seconds(0.02));
    auto ranAfter = after.get_future();
    ASSERT_TRUE(this->harness.await(ranAfter));
  }
  // A worker job reports on its own thread, maybe after the queue went on.
  EXPECT_TRUE(
      testlab::waitUntil([&] { return this->harness.failures.list().size() >= expected.size(); }));
  // Sorted because the worker job's report may arrive after those of later cases; only the set of
  // reports is fixed, not their order.
  std::vector<std::string> reported = this->harness.failures.list();
  std::sort(reported.begin(), reported.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reported, expected);
}

TYPED_TEST(WorkQueueTest, TheBlockEndRunsOnTheQueueAfterEachKindOfBlock) {
  std::atomic<int> endsOffQueue{0};
  this->queue.setBlockEnd([this, &endsOffQueue] {
    if (!this->queue.isCurrent()) ++endsOffQueue;
    this->record(0);
  });
  // Lives outside the cases because the handle owns the timer: a handle local to the starting
  // function would cancel the timer before its first fire.
  RepeatingTimer timer;
  using Start = std::function<void(WorkQueue&, Task)>;
  struct Case {
    const char* name;
    Start start;
  };
  const std::vector<Case> cases{
      {"posted", [](WorkQueue& queue, Task block) { queue.post(std::move(block)); }},
      {"delayed",
       [](WorkQueue& queue, Task block) { queue.postDelayed(Seconds(0.01), std::move(block)); }},
      {"a timer's fire",
       [&timer](WorkQueue& queue, Task block) {
         // Fires once after 0.01 s; with an hour to the next fire, no second one disturbs this
         // case or those after it.
         timer = queue.repeating(Seconds(0.01), Seconds(3600), std::move(block));
       }},
      {"blocking work's result",
       [](WorkQueue& queue, Task block) { queue.runInBackground([] {}, std::move(block)); }},
      {"run and waited for",
       [](WorkQueue& queue, Task block) { EXPECT_TRUE(queue.runSync(std::move(block))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->forget();
    c.start(this->queue, [this] { this->record(1); });
    // Not `pass`: on the real queue that runs a block of its own, whose end would record a second
    // 0.
    this->harness.letPass(Seconds(0.02));
    ASSERT_TRUE(this->settleEnds(1));
    EXPECT_EQ(this->recorded(), (std::vector<int>{1, 0}));
  }
  EXPECT_EQ(endsOffQueue.load(), 0);
}

TYPED_TEST(WorkQueueTest, BlocksRunInsideABlockEndWithTheOutermostOnce) {
  std::atomic<bool> hookRunsInline{false};
  this->queue.setBlockEnd([this, &hookRunsInline] {
    this->record(0);
    // Run inline by the hook, so part of its block: no second end.
    if (hookRunsInline) this->queue.runSync([this] { this->record(9); });
  });
  EXPECT_TRUE(this->queue.runSync([this] {
    this->record(1);
    EXPECT_TRUE(this->queue.runSync([this] { this->record(2); }));
    this->record(3);
  }));
  // Waits for the end explicitly instead of counting on `runSync` to return only after the hook
  // has run.
  ASSERT_TRUE(this->settleEnds(1));
  // The inner block ends at depth 2 and runs no hook; the outer one ends at depth 1, so the single
  // 0 follows 3.
  EXPECT_EQ(this->recorded(), (std::vector<int>{1, 2, 3, 0}));

  this->forget();
  hookRunsInline = true;
  this->queue.post([this] {
    this->record(1);
    this->queue.runSync([this] { this->record(2); });
  });
  // Waits for four events, not for the block end: the hook records 0 before its inline 9, so a
  // look at the first 0 could miss the 9. A second end would show up as another 0.
  ASSERT_TRUE(this->harness.settle([this] { return this->recorded().size() >= 4; }));
  EXPECT_EQ(this->recorded(), (std::vector<int>{1, 2, 0, 9}));
}

TYPED_TEST(WorkQueueTest, TheBlockEndFollowsAFailedBlockButNoWorkerJob) {
  std::atomic<bool> hookThrows{false};
  this->queue.setBlockEnd([this, &hookThrows] {
    this->record(0);
    if (hookThrows) throw std::runtime_error("the block end fails");
  });
  this->queue.post([] { throw std::runtime_error("the block fails"); });
  ASSERT_TRUE(this->settleEnds(1));
  EXPECT_EQ(this->recorded(), (std::vector<int>{0}));

  this->forget();
  std::promise<void> jobDone;
  this->queue.runOnWorker([this, &jobDone] {
    this->record(7);
    jobDone.set_value();
  });
  auto jobFinished = jobDone.get_future();
  ASSERT_TRUE(this->harness.await(jobFinished));
  // Gives a mistaken block end time to appear. `pass` would not do here, as its own block on the
  // real queue records a 0.
  this->harness.letPass(Seconds(0.02));
  EXPECT_EQ(this->recorded(), (std::vector<int>{7})) << "a worker job is not a block";

  // A hook that throws is reported, and the queue goes on.
  this->forget();
  // Changed only after the earlier end was seen, so the first hook run did not throw and the
  // failures come out as one from the block and two from the hook.
  hookThrows = true;
  EXPECT_TRUE(this->queue.runSync([this] { this->record(1); }));
  ASSERT_TRUE(this->settleEnds(1));
  EXPECT_TRUE(this->queue.runSync([this] { this->record(2); }));
  ASSERT_TRUE(this->settleEnds(2));
  EXPECT_EQ(this->recorded(), (std::vector<int>{1, 0, 2, 0}));
  EXPECT_EQ(
      this->harness.failures.list(),
      (std::vector<std::string>{"the block fails", "the block end fails", "the block end fails"}));
}

TYPED_TEST(WorkQueueTest, NoBlockEndRunsOnceTheHookIsTakenAway) {
  std::atomic<int> ends{0};
  this->queue.setBlockEnd([&ends] { ++ends; });
  // An empty hook is stored as a null pointer, which the closing scope skips; a stored empty
  // function would throw when called.
  this->queue.setBlockEnd(nullptr);
  EXPECT_TRUE(this->queue.runSync([this] { this->record(1); }));
  this->queue.post([this] { this->record(2); });
  this->harness.letPass(Seconds(0.02));
  // On the virtual queue the posted block has not run until `letPass` drives it; on the real one
  // this waits for it, so zero ends covers both blocks.
  ASSERT_TRUE(this->harness.settle([this] { return this->recorded().size() == 2; }));
  EXPECT_EQ(ends.load(), 0);
}

TYPED_TEST(WorkQueueTest, WorkAfterShutdownIsRefused) {
  std::atomic<int> ran{0};
  this->queue.post([&] { ++ran; });
  // The limit is far above what one small block needs, so the drain ends because the work is done.
  // On the virtual queue nothing was driven before, so the posted block runs inside this call.
  this->queue.shutdown(Seconds(30));
  EXPECT_EQ(ran.load(), 1) << "a block posted before shutdown runs";

  this->queue.post([&] { ++ran; });
  this->queue.runOnWorker([&] { ++ran; });
  CancellableWork late = this->queue.postDelayed(Seconds(0), [&] { ++ran; });
  RepeatingTimer timer = this->queue.repeating(Seconds(0), Seconds(1), [&] { ++ran; });
  // Refusal shows in different ways: `post` and `runOnWorker` drop the work silently, the two
  // scheduling calls hand back handles that are not pending, and `runSync` answers false.
  EXPECT_FALSE(late.isPending());
  EXPECT_FALSE(timer.isActive());
  EXPECT_FALSE(this->queue.runSync([&] { ++ran; }));
  // Both refused delays were zero, so this is time enough for them to fire if they had been kept.
  this->harness.pass(Seconds(0.05));
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace pelorin::work_queue_test
