#include "core/dispatch/asio_work_queue.h"

// Asio's lock-free paths use std::atomic_thread_fence, which GCC flags under
// ThreadSanitizer; the queue's own hand-over goes through mutexes.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <algorithm>
#include <asio.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/thread_name.h"
#include "core/dispatch/delay_scale.h"
#include "core/dispatch/scheduled_item.h"
#include "core/dispatch/worker_language.h"

namespace pelorin {

namespace {

using Item = std::shared_ptr<dispatch_detail::ScheduledItem>;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// The queue whose worker the calling thread is, if any.
thread_local const AsioWorkQueue* workerOfQueue = nullptr;

// Runs an io_context until it is stopped or out of work. Blocks report
// their own failures; this keeps the thread should Asio itself throw.
void runIoContext(asio::io_context& io, const FailureReporter& report) {
  for (;;) {
    bool ended = false;
    dispatch_detail::runReporting(
        [&] {
          io.run();
          ended = true;
        },
        report);
    if (ended) return;
  }
}

// The meeting point of `runSync` and its block. The block's copies share one
// SyncSignal; when the last copy goes (the block ran, or the queue dropped
// it) the waiter is released, so a waiter never hangs on a queue that stopped.
struct SyncWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool ran = false;
  bool released = false;
};

struct SyncSignal {
  explicit SyncSignal(std::shared_ptr<SyncWait> wait) : wait(std::move(wait)) {}
  SyncSignal(const SyncSignal&) = delete;
  SyncSignal& operator=(const SyncSignal&) = delete;
  ~SyncSignal() {
    {
      std::lock_guard lock(wait->mutex);
      wait->released = true;
    }
    wait->changed.notify_all();
  }

  std::shared_ptr<SyncWait> wait;
};

}  // namespace

struct AsioWorkQueue::State {
  struct ArmedTimer {
    Item item;
    std::unique_ptr<asio::steady_timer> timer;
  };

  State(AsioWorkQueue& queue, Options& options)
      : queue(queue),
        scale(options.delayScale),
        label(std::move(options.label)),
        report(options.reportFailure ? std::move(options.reportFailure)
                                     : standardErrorReporter(label)),
        io(std::make_unique<asio::io_context>(1)),
        workerIo(std::make_unique<asio::io_context>()),
        keepAlive(asio::make_work_guard(*io)),
        workersKeepAlive(asio::make_work_guard(*workerIo)) {}

  void runQueueThread();
  void runWorkerThread(int index);
  // Posts a block to the queue unless shutdown began; answers whether it did.
  bool enqueue(Task task);
  // The same for the queue's own work (arming a timer), which runs no block
  // of its users and so has no block end.
  bool postToQueue(Task work);
  Item schedule(Seconds firstDelay, std::optional<Seconds> period, Task task);
  void beginShutdown();
  void finishShutdown(Seconds drainLimit);

  // On the queue's thread only.
  void arm(const Item& item);
  void timerFired(const Item& item, const std::error_code& error);
  void cancelAllTimers();

  AsioWorkQueue& queue;
  const DelayScale scale;
  const std::string label;
  const FailureReporter report;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<asio::io_context> workerIo;
  std::optional<WorkGuard> keepAlive;
  std::optional<WorkGuard> workersKeepAlive;
  std::thread thread;
  std::vector<std::thread> workers;

  std::mutex mutex;  // guards accepting and threadEnded
  std::condition_variable threadEndedChanged;
  bool accepting = true;
  bool threadEnded = false;

  std::mutex shutdownMutex;  // one shutdown waits at a time
  bool joined = false;

  // Touched by the queue's thread only (and by shutdown once it has ended).
  bool draining = false;
  std::unordered_map<const dispatch_detail::ScheduledItem*, ArmedTimer> timers;
};

AsioWorkQueue::AsioWorkQueue(Options options) : state_(std::make_unique<State>(*this, options)) {
  try {
    state_->thread = std::thread([this] { state_->runQueueThread(); });
    int workerCount = std::max(1, options.workerThreads);
    for (int index = 0; index < workerCount; ++index) {
      state_->workers.emplace_back([this, index] { state_->runWorkerThread(index); });
    }
  } catch (...) {
    shutdown(Seconds(0));  // no thread outlives a failed start
    throw;
  }
}

AsioWorkQueue::~AsioWorkQueue() {
  shutdown(kDestructorDrainLimit);
}

void AsioWorkQueue::State::runQueueThread() {
  ThreadName::set(label);
  RunningScope running(&queue);
  runIoContext(*io, report);
  {
    std::lock_guard lock(mutex);
    threadEnded = true;
  }
  threadEndedChanged.notify_all();
}

void AsioWorkQueue::State::runWorkerThread(int index) {
  ThreadName::set("pelorin.worker-" + std::to_string(index));
  workerOfQueue = &queue;
  runIoContext(*workerIo, report);
}

bool AsioWorkQueue::State::postToQueue(Task work) {
  std::lock_guard lock(mutex);
  if (!accepting) return false;
  asio::post(*io, std::move(work));
  return true;
}

bool AsioWorkQueue::State::enqueue(Task task) {
  return postToQueue([this, task = std::move(task)] { queue.runBlock(task, report); });
}

void AsioWorkQueue::post(Task task) {
  state_->enqueue(std::move(task));
}

bool AsioWorkQueue::runSync(Task task) {
  if (isCurrent()) {
    BlockScope block(*this, state_->report);
    task();
    return true;
  }
  auto wait = std::make_shared<SyncWait>();
  auto signal = std::make_shared<SyncSignal>(wait);
  // The waiter is released when the block's last copy goes, after its block
  // end.
  bool posted = state_->enqueue([this, task = std::move(task), signal = std::move(signal)] {
    dispatch_detail::runReporting(task, state_->report);
    std::lock_guard lock(signal->wait->mutex);
    signal->wait->ran = true;
  });
  if (!posted) return false;
  std::unique_lock lock(wait->mutex);
  wait->changed.wait(lock, [&] { return wait->released; });
  return wait->ran;
}

Item AsioWorkQueue::State::schedule(Seconds firstDelay, std::optional<Seconds> period, Task task) {
  Instant firstFire = std::chrono::steady_clock::now() + scale.apply(firstDelay);
  std::optional<Duration> scaledPeriod;
  if (period) scaledPeriod = scale.apply(*period);
  auto item =
      std::make_shared<dispatch_detail::ScheduledItem>(std::move(task), firstFire, scaledPeriod);
  // Timers are touched on the queue's thread only; arming is a block too.
  if (!postToQueue([this, item] { arm(item); })) item->cancel();
  return item;
}

CancellableWork AsioWorkQueue::postDelayed(Seconds delay, Task task) {
  return CancellableWork(state_->schedule(delay, std::nullopt, std::move(task)));
}

RepeatingTimer AsioWorkQueue::repeating(Seconds firstDelay, Seconds period, Task task) {
  return RepeatingTimer(state_->schedule(firstDelay, period, std::move(task)));
}

void AsioWorkQueue::State::arm(const Item& item) {
  if (draining || !item->isPending()) {
    timers.erase(item.get());
    return;
  }
  ArmedTimer& armed = timers[item.get()];
  if (!armed.timer) armed = {item, std::make_unique<asio::steady_timer>(*io)};
  armed.timer->expires_at(item->plannedFire());
  armed.timer->async_wait([this, item](const std::error_code& error) { timerFired(item, error); });
}

void AsioWorkQueue::State::timerFired(const Item& item, const std::error_code& error) {
  Instant startedAt = std::chrono::steady_clock::now();
  auto asBlock = [this](const Task& block) { queue.runBlock(block, report); };
  if (!error && !draining && item->fire(asBlock) && item->isRepeating()) {
    item->planNext(startedAt, std::chrono::steady_clock::now());
    arm(item);  // drops the timer when the block cancelled it
    return;
  }
  timers.erase(item.get());
}

void AsioWorkQueue::State::cancelAllTimers() {
  draining = true;
  for (auto& [key, armed] : timers) {
    armed.item->cancel();
    armed.timer->cancel();
  }
}

void AsioWorkQueue::runOnWorker(Task job) {
  std::lock_guard lock(state_->mutex);
  if (!state_->accepting) return;
  asio::post(*state_->workerIo,
             [state = state_.get(), job = dispatch_detail::inLanguageOfNow(std::move(job))] {
               dispatch_detail::runReporting(job, state->report);
             });
}

Instant AsioWorkQueue::now() const {
  return std::chrono::steady_clock::now();
}

double AsioWorkQueue::delayScale() const {
  return state_->scale.factor();
}

void AsioWorkQueue::State::beginShutdown() {
  std::lock_guard lock(mutex);
  if (!accepting) return;
  accepting = false;
  workerIo->stop();  // running jobs finish; the others never start
  // Runs after every block posted so far; then the queue's thread ends as
  // soon as the cancelled timers have reported.
  asio::post(*io, [this] {
    cancelAllTimers();
    keepAlive.reset();
  });
}

void AsioWorkQueue::State::finishShutdown(Seconds drainLimit) {
  // Whatever never ran is destroyed at the end, after the lock is let go:
  // dropped blocks release their runSync callers and call what they carry
  // (a completion may stop the queue in turn). The timers go before the
  // io_contexts they wait on.
  std::unique_ptr<asio::io_context> droppedWork;
  std::unique_ptr<asio::io_context> droppedJobs;
  std::unordered_map<const dispatch_detail::ScheduledItem*, ArmedTimer> droppedTimers;
  std::lock_guard serial(shutdownMutex);
  if (joined) return;
  {
    std::unique_lock lock(mutex);
    bool drained = threadEndedChanged.wait_for(lock, DelayScale().apply(drainLimit),
                                               [this] { return threadEnded; });
    if (!drained) io->stop();  // the block running now finishes, the rest are dropped
  }
  if (thread.joinable()) thread.join();
  for (std::thread& worker : workers) worker.join();
  keepAlive.reset();
  workersKeepAlive.reset();
  droppedTimers.swap(timers);
  droppedWork = std::move(io);
  droppedJobs = std::move(workerIo);
  joined = true;
}

void AsioWorkQueue::shutdown(Seconds drainLimit) {
  state_->beginShutdown();
  // The queue's own threads cannot wait for themselves; the owner's later
  // call (or the destructor) finishes the job.
  if (isCurrent() || workerOfQueue == this) return;
  state_->finishShutdown(drainLimit);
}

}  // namespace pelorin
