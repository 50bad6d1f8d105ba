// The real queue's own behaviour: its threads, shutdown and failures. Waits
// use generous limits and the tests check order and occurrence only.
#include "core/dispatch/asio_work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/text/language_scope.h"
#include "testlab/thread_count.h"

namespace pelorin::asio_work_queue_test {
namespace {

using std::chrono::seconds;

constexpr auto kGenerous = seconds(60);

using testlab::ThreadsSince;

AsioWorkQueue::Options testOptions(int workers = 2, double delayScale = 1.0) {
  return {.label = "pelorin.test", .delayScale = delayScale, .workerThreads = workers};
}

TEST(AsioWorkQueueTest, ShutdownFinishesQueuedWorkAndLeavesNoThreadBehind) {
  const ThreadsSince started;
  std::atomic<int> ran{0};
  std::atomic<bool> delayedRan{false};
  {
    AsioWorkQueue queue(testOptions(3));
    EXPECT_EQ(started.settledCount(4), 4) << "the queue's thread and three workers";
    RepeatingTimer timer = queue.repeating(Seconds(3600), Seconds(3600), [] {});
    queue.postDelayed(Seconds(3600), [&] { delayedRan = true; });
    queue.runOnWorker([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    for (int index = 0; index < 50; ++index) {
      queue.post([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
      });
    }
    queue.shutdown(Seconds(60));
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(started.settledCount(0), 0);
  }
  EXPECT_FALSE(delayedRan.load());
  EXPECT_EQ(started.settledCount(0), 0);
}

TEST(AsioWorkQueueTest, DestructorEndsPendingTimersWithoutWaitingForThem) {
  const ThreadsSince started;
  {
    AsioWorkQueue queue(testOptions());
    queue.postDelayed(Seconds(3600), [] {});
    RepeatingTimer timer = queue.repeating(Seconds(0), Seconds(0.001), [] {});
    queue.post([] {});
  }
  EXPECT_EQ(started.settledCount(0), 0);
}

TEST(AsioWorkQueueTest, BlocksStillQueuedAtTheLimitAreDroppedAndTheirWaitersReleased) {
  AsioWorkQueue queue(testOptions());
  std::atomic<bool> droppedRan{false};
  std::promise<void> running;
  std::promise<void> stopSeen;
  queue.post([&] {
    running.set_value();
    // Wait until shutdown has begun (new work is refused), then outlast the
    // drain limit by a wide margin.
    while (queue.postDelayed(Seconds(3600), [] {}).isPending()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopSeen.set_value();
    std::this_thread::sleep_for(seconds(2));
  });
  queue.post([&] { droppedRan = true; });
  auto waiter =
      std::async(std::launch::async, [&] { return queue.runSync([&] { droppedRan = true; }); });
  // Give the waiter time to queue its block; should it come after the
  // shutdown began instead, it is refused, which answers false all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The first block must be running before the drain limit starts: on a
  // busy machine it could otherwise still wait to start and be dropped.
  ASSERT_EQ(running.get_future().wait_for(kGenerous), std::future_status::ready);

  auto stopped = std::async(std::launch::async, [&] { queue.shutdown(Seconds(0.05)); });
  ASSERT_EQ(stopSeen.get_future().wait_for(kGenerous), std::future_status::ready);
  ASSERT_EQ(stopped.wait_for(kGenerous), std::future_status::ready);
  ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
  EXPECT_FALSE(waiter.get()) << "a dropped block reports that it did not run";
  EXPECT_FALSE(droppedRan.load());
}

// A block dropped at the drain limit calls what it carries as it goes (a
// completion the owner waits for); that may stop the queue in turn.
TEST(AsioWorkQueueTest, ABlockDroppedAtShutdownMayCallTheQueueAsItGoes) {
  auto queue = std::make_shared<AsioWorkQueue>(testOptions());
  struct OnDrop {
    std::shared_ptr<AsioWorkQueue> queue;
    std::promise<void>* dropped;
    ~OnDrop() {
      queue->post([] {});           // refused
      queue->shutdown(Seconds(0));  // already stopping
      dropped->set_value();
    }
  };
  std::promise<void> running;
  std::promise<void> stopSeen;
  std::promise<void> dropped;
  queue->post([&] {
    running.set_value();
    while (queue->postDelayed(Seconds(3600), [] {}).isPending()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopSeen.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  auto onDrop = std::make_shared<OnDrop>(queue, &dropped);
  queue->post([onDrop] {});
  onDrop.reset();
  // As above: the first block runs before the drain limit starts.
  ASSERT_EQ(running.get_future().wait_for(kGenerous), std::future_status::ready);
  auto stopped = std::async(std::launch::async, [&] { queue->shutdown(Seconds(0.01)); });
  ASSERT_EQ(stopSeen.get_future().wait_for(kGenerous), std::future_status::ready);
  ASSERT_EQ(dropped.get_future().wait_for(kGenerous), std::future_status::ready);
  ASSERT_EQ(stopped.wait_for(kGenerous), std::future_status::ready) << "shutdown waits for itself";
}

TEST(AsioWorkQueueTest, ShutdownFromTheQueueItselfDoesNotWaitForItself) {
  const ThreadsSince started;
  std::atomic<int> ran{0};
  {
    AsioWorkQueue queue(testOptions());
    std::promise<void> gate;
    queue.post([opened = gate.get_future().share()] { opened.wait(); });
    queue.post([&] {
      queue.shutdown(Seconds(60));  // refuses new work, leaves the join to the owner
      ++ran;
      queue.post([&] { ran += 100; });
    });
    queue.post([&] { ++ran; });  // posted before the shutdown began: still runs
    gate.set_value();
    queue.shutdown(Seconds(60));
    EXPECT_EQ(ran.load(), 2);
  }
  EXPECT_EQ(started.settledCount(0), 0);
}

TEST(AsioWorkQueueTest, WorkersMayWaitForTheQueue) {
  AsioWorkQueue queue(testOptions());
  std::promise<bool> answered;
  queue.runOnWorker([&] {
    bool onQueue = false;
    queue.runSync([&] { onQueue = queue.isCurrent(); });
    answered.set_value(onQueue);
  });
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

// A worker words a text around a value it worded first, and the language
// changes on another thread between the two: both come out in the language
// of the moment the job was handed over.
TEST(AsioWorkQueueTest, AWorkerWordsAllOfATextInTheLanguageItWasHandedOverIn) {
  const LanguageScope restore(AppLanguage::ru);
  AsioWorkQueue queue(testOptions());
  for (const auto& [handedOverIn, switchedTo] :
       {std::pair{AppLanguage::ru, AppLanguage::en}, std::pair{AppLanguage::en, AppLanguage::ru}}) {
    L10n::setLanguage(handedOverIn);
    const std::string expected = tr("Пароли и ключи лежат в файле %@ (права 0600): %@", "/f",
                                    tr("хранилище выбрано вручную."));
    std::promise<void> valueWorded;
    std::promise<void> switched;
    std::promise<std::string> worded;
    std::future<void> valueDone = valueWorded.get_future();
    std::future<void> switchDone = switched.get_future();
    std::future<std::string> text = worded.get_future();
    queue.runOnWorker([&] {
      const std::string value = tr("хранилище выбрано вручную.");
      valueWorded.set_value();
      switchDone.wait();
      worded.set_value(tr("Пароли и ключи лежат в файле %@ (права 0600): %@", "/f", value));
    });
    ASSERT_EQ(valueDone.wait_for(kGenerous), std::future_status::ready);
    L10n::setLanguage(switchedTo);
    switched.set_value();
    ASSERT_EQ(text.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(text.get(), expected);
    // The next job is handed over in the language set now.
    std::promise<AppLanguage> next;
    std::future<AppLanguage> nextLanguage = next.get_future();
    queue.runOnWorker([&] { next.set_value(L10n::language()); });
    ASSERT_EQ(nextLanguage.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(nextLanguage.get(), switchedTo);
  }
}

TEST(AsioWorkQueueTest, DelayScaleShrinksRealDelays) {
  AsioWorkQueue queue(testOptions(1, 0.001));
  EXPECT_EQ(queue.delayScale(), 0.001);
  std::promise<void> fired;
  queue.postDelayed(Seconds(60), [&] { fired.set_value(); });  // 60 ms of real time
  EXPECT_EQ(fired.get_future().wait_for(kGenerous), std::future_status::ready);
  EXPECT_THROW(AsioWorkQueue(testOptions(1, 0.0)), std::invalid_argument);
}

}  // namespace
}  // namespace pelorin::asio_work_queue_test
