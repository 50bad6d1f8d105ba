#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/time_point.h"
#include "core/dispatch/delay_scale.h"
#include "core/dispatch/work_queue.h"

namespace pelorin {

namespace dispatch_detail {
class ScheduledItem;
}

// A WorkQueue on manual virtual time, for tests. Nothing runs by itself: the
// test drives the queue from its own thread with `runUntilIdle` and
// `advance`, so retries, settles and suppressions of minutes run in
// milliseconds and in a repeatable order. Blocks may be posted from any
// thread; they run on the thread that drives.
//
// Worker jobs run on the driving thread too, between the queue's blocks, in
// the order they were handed over; `isCurrent` is false inside them. A
// block that throws is reported and the drive goes on, as on the real queue
// (work_queue.h); a test that expects failures gives its own reporter.
class VirtualWorkQueue final : public WorkQueue {
 public:
  struct Options {
    double delayScale = 1.0;
    // The wall-clock time that goes with the virtual clock's start
    // (2025-01-01 00:00:00 UTC unless given).
    TimePoint wallStart = fromSecondsSince1970(1735689600.0);
    // Told about every block that throws; empty: standard error, labelled
    // "pelorin.virtual".
    FailureReporter reportFailure = nullptr;
  };

  explicit VirtualWorkQueue(Options options);
  VirtualWorkQueue() : VirtualWorkQueue(Options{}) {}
  // Drops whatever has not run.
  ~VirtualWorkQueue() override;

  VirtualWorkQueue(const VirtualWorkQueue&) = delete;
  VirtualWorkQueue& operator=(const VirtualWorkQueue&) = delete;

  void post(Task task) override;
  // From the queue's own blocks (and its worker jobs) the block runs at once;
  // from elsewhere the caller drives the queue until the block has run,
  // without moving the clock.
  bool runSync(Task task) override;
  CancellableWork postDelayed(Seconds delay, Task task) override;
  [[nodiscard]] RepeatingTimer repeating(Seconds firstDelay, Seconds period, Task task) override;
  void runOnWorker(Task job) override;
  Instant now() const override;
  double delayScale() const override { return scale_.factor(); }
  // Refuses new work, drops delayed blocks, timers and worker jobs, and runs
  // the posted blocks until `drainLimit` of virtual time has passed (blocks
  // can spend time with `elapse`).
  void shutdown(Seconds drainLimit) override;

  // Driving, from the test's thread (std::logic_error from inside a block):
  // runs everything that is due at the current virtual time, including what
  // that work posts or makes due; the clock stays where it is.
  void runUntilIdle();
  // Moves the clock forward by `by` (queue time, not scaled), running every
  // delayed block and timer fire when its time comes, in time order.
  void advance(Seconds by);

  // Makes the running block take `by` of virtual time: the clock moves on,
  // nothing runs meanwhile. For modelling slow work; callable from anywhere.
  void elapse(Seconds by);

  // Wall-clock time that moves with the virtual clock: `wallStart` plus the
  // virtual time passed. `wallClock` hands it out as a clock function for
  // the code under test; the queue must outlive its users.
  TimePoint wallNow() const;
  std::function<TimePoint()> wallClock();

  // Blocks and worker jobs waiting to run, now or later; cancelled ones do
  // not count.
  std::size_t pendingCount() const;

 private:
  using Item = std::shared_ptr<dispatch_detail::ScheduledItem>;
  struct ReadyEntry {
    Task task;
    bool workerJob = false;
  };

  Item schedule(Seconds firstDelay, std::optional<Seconds> period, Task task);
  bool drivingHere() const;
  void requireOutsideBlocks(const char* operation) const;
  // Runs ready entries until none is left, or until `stop` (when given)
  // turns true.
  void runReady(const bool* stop = nullptr);
  void runEntry(ReadyEntry& entry);
  void fireTimed(const Item& item);

  const DelayScale scale_;
  const TimePoint wallStart_;
  const FailureReporter report_;

  std::mutex driving_;  // one thread drives at a time

  mutable std::mutex mutex_;  // guards everything below
  Instant now_{};
  bool accepting_ = true;
  std::deque<ReadyEntry> ready_;
  std::multimap<Instant, Item> timed_;  // equal times keep their order
};

}  // namespace pelorin
