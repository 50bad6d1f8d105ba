/*
 * Runs posted blocks, worker jobs and timed fires one at a time on the thread that drives the
 * queue, against a clock that moves only when told to. Ready work waits in ready_ and delayed work
 * in timed_, ordered by planned fire. advance empties the first, moves the clock to the earliest
 * entry of the second, fires it and starts over. driving_ admits one driving thread at a time;
 * mutex_ guards the lists and the clock and is let go before any work runs, so that work can post
 * and schedule more.
 */
#include "core/dispatch/virtual_work_queue.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/dispatch/scheduled_item.h"
#include "core/dispatch/worker_language.h"

namespace pelorin {

namespace {

// The virtual queue the calling thread is driving, if any.
thread_local const VirtualWorkQueue* drivenQueue = nullptr;

// Puts the previous queue back at the end, so a block of one virtual queue may drive another one.
class DrivingScope {
 public:
  explicit DrivingScope(const VirtualWorkQueue* queue) : previous_(drivenQueue) {
    drivenQueue = queue;
  }
  ~DrivingScope() { drivenQueue = previous_; }
  DrivingScope(const DrivingScope&) = delete;
  DrivingScope& operator=(const DrivingScope&) = delete;

 private:
  const VirtualWorkQueue* previous_;
};

// Queue time for a length given in seconds, without scaling.
Duration unscaled(Seconds length) {
  // Still clamps: a negative length counts as zero, so neither advance nor elapse can turn the
  // clock back.
  return DelayScale().apply(length);
}

}  // namespace

VirtualWorkQueue::VirtualWorkQueue(Options options)
    : scale_(options.delayScale),
      wallStart_(options.wallStart),
      report_(options.reportFailure ? std::move(options.reportFailure)
                                    : standardErrorReporter("pelorin.virtual")) {}

VirtualWorkQueue::~VirtualWorkQueue() {
  // Handles that outlive the queue report their work as no longer pending.
  for (auto& [due, item] : timed_) item->cancel();
}

bool VirtualWorkQueue::drivingHere() const {
  return drivenQueue == this;
}

// A nested drive would try to lock driving_, which this thread already holds.
void VirtualWorkQueue::requireOutsideBlocks(const char* operation) const {
  if (drivingHere()) {
    throw std::logic_error(std::string(operation) + " called from inside the virtual queue's work");
  }
}

void VirtualWorkQueue::post(Task task) {
  std::lock_guard lock(mutex_);
  // A refused task stays in the parameter and is released after the guard has let go of the lock.
  if (accepting_) ready_.push_back({std::move(task), false});
}

void VirtualWorkQueue::runOnWorker(Task job) {
  std::lock_guard lock(mutex_);
  if (accepting_) ready_.push_back({dispatch_detail::inLanguageOfNow(std::move(job)), true});
}

// From inside the queue's own work the task runs in place, and what it throws reaches the caller.
// From outside it joins the end of ready_, so earlier work runs first and a failure goes to the
// reporter. False means the queue was already shut down.
bool VirtualWorkQueue::runSync(Task task) {
  if (isCurrent() || drivingHere()) {
    RunningScope running(this);
    BlockScope block(*this, report_);
    task();
    return true;
  }
  std::lock_guard driving(driving_);
  DrivingScope scope(this);
  bool ran = false;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    ready_.push_back({[this, &ran, task = std::move(task)] {
                        dispatch_detail::runReporting(task, report_);
                        // Reached even when the task threw, because runReporting lets nothing out;
                        // runReady stops on this flag.
                        ran = true;
                      },
                      false});
  }
  runReady(&ran);
  return ran;
}

VirtualWorkQueue::Item VirtualWorkQueue::schedule(Seconds firstDelay, std::optional<Seconds> period,
                                                  Task task) {
  std::optional<Duration> scaledPeriod;
  if (period) scaledPeriod = scale_.apply(*period);
  Item item;
  {
    std::lock_guard lock(mutex_);
    // Delays are scaled but advance and elapse are not: at factor 0.01 a delay of 60 is due after
    // 0.6 seconds of queue time.
    item = std::make_shared<dispatch_detail::ScheduledItem>(
        std::move(task), now_ + scale_.apply(firstDelay), scaledPeriod);
    if (accepting_) {
      timed_.emplace(item->plannedFire(), item);
      return item;
    }
  }
  item->cancel();  // refused: released outside the lock
  return item;
}

CancellableWork VirtualWorkQueue::postDelayed(Seconds delay, Task task) {
  return CancellableWork(schedule(delay, std::nullopt, std::move(task)));
}

RepeatingTimer VirtualWorkQueue::repeating(Seconds firstDelay, Seconds period, Task task) {
  return RepeatingTimer(schedule(firstDelay, period, std::move(task)));
}

Instant VirtualWorkQueue::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Moves the clock without firing anything, as if the running work had taken that long; overdue
// fires wait for the drive.
void VirtualWorkQueue::elapse(Seconds by) {
  std::lock_guard lock(mutex_);
  now_ += unscaled(by);
}

TimePoint VirtualWorkQueue::wallNow() const {
  return wallStart_ + std::chrono::duration_cast<Seconds>(now() - Instant{});
}

std::function<TimePoint()> VirtualWorkQueue::wallClock() {
  // Holds a bare pointer to the queue, so the function must not be called after the queue is gone.
  return [this] { return wallNow(); };
}

std::size_t VirtualWorkQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  // Cancelled items stay in timed_ until their time comes, so they have to be left out here.
  auto pendingTimed = std::count_if(timed_.begin(), timed_.end(),
                                    [](const auto& entry) { return entry.second->isPending(); });
  return ready_.size() + static_cast<std::size_t>(pendingTimed);
}

void VirtualWorkQueue::runEntry(ReadyEntry& entry) {
  // Worker jobs run on the driving thread too, but without a RunningScope.
  if (entry.workerJob) {
    dispatch_detail::runReporting(entry.task, report_);
  } else {
    RunningScope running(this);
    runBlock(entry.task, report_);
  }
}

// Work added on the way is run in the same pass. Given a stop flag, it ends after the entry that
// sets it and leaves the rest queued.
void VirtualWorkQueue::runReady(const bool* stop) {
  for (;;) {
    if (stop && *stop) return;
    ReadyEntry entry;
    {
      std::lock_guard lock(mutex_);
      if (ready_.empty()) return;
      entry = std::move(ready_.front());
      ready_.pop_front();
    }
    runEntry(entry);
  }
}

void VirtualWorkQueue::fireTimed(const Item& item) {
  Instant startedAt = now();
  {
    RunningScope running(this);
    auto asBlock = [this](const Task& block) { runBlock(block, report_); };
    if (!item->fire(asBlock) || !item->isRepeating()) return;
  }
  std::lock_guard lock(mutex_);
  // The block may have cancelled its own timer or shut the queue down.
  if (!accepting_ || !item->isPending()) return;
  // With a period of 5, a fire planned and started at 5 whose block elapses 12 ends at 17. The
  // points 10 and 15 become one fire planned for 15, due at once; the one after it is planned for
  // 20.
  item->planNext(startedAt, now_);
  timed_.emplace(item->plannedFire(), item);
}

void VirtualWorkQueue::runUntilIdle() {
  advance(Seconds(0));
}

void VirtualWorkQueue::advance(Seconds by) {
  requireOutsideBlocks("advance");
  std::lock_guard driving(driving_);
  DrivingScope scope(this);
  const Instant target = now() + unscaled(by);
  for (;;) {
    runReady();
    Item due;
    {
      std::lock_guard lock(mutex_);
      // Work that took virtual time may have left fires overdue past the
      // target; they run too.
      Instant horizon = std::max(target, now_);
      if (timed_.empty() || timed_.begin()->first > horizon) {
        now_ = horizon;
        // Another thread may have posted since runReady found the list empty.
        if (ready_.empty()) return;
        continue;
      }
      auto first = timed_.begin();
      // An overdue fire, planned for 15 when the clock is at 17, must not set the clock back.
      now_ = std::max(now_, first->first);
      due = std::move(first->second);
      timed_.erase(first);
    }
    fireTimed(due);
  }
}

// Timed fires and worker jobs are dropped, while posted blocks are still drained within the limit.
// New work is refused from the start, so the drain cannot feed itself.
void VirtualWorkQueue::shutdown(Seconds drainLimit) {
  std::multimap<Instant, Item> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    accepting_ = false;
    dropped.swap(timed_);
    std::erase_if(ready_, [](const ReadyEntry& entry) { return entry.workerJob; });
  }
  for (auto& [due, item] : dropped) item->cancel();
  // From inside a block the drive that runs it goes on with the rest.
  if (isCurrent() || drivingHere()) return;

  std::lock_guard driving(driving_);
  DrivingScope scope(this);
  const Instant deadline = now() + unscaled(drainLimit);
  // The limit is virtual time: blocks that never elapse any are all run, however many there are,
  // and a limit of zero runs none.
  while (now() < deadline) {
    ReadyEntry entry;
    {
      std::lock_guard lock(mutex_);
      if (ready_.empty()) return;
      entry = std::move(ready_.front());
      ready_.pop_front();
    }
    runEntry(entry);
  }
  std::deque<ReadyEntry> rest;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  rest.swap(ready_);
}

}  // namespace pelorin
