#pragma once

// The execution model of the service side.
//
// Every change of state runs on one serial WorkQueue: blocks posted to it run
// one after the other, in the order they were posted, never two at once. The
// engine, its sessions and the watchdog touch their fields only from blocks on
// their queue, so they need no locks of their own.
//
// - Blocking work (DNS look-ups, pings, TCP probes, commands) never runs on the
//   queue. `runInBackground` runs it on the queue's worker pool and posts the
//   result back to the queue, where the state is updated.
// - `postDelayed` runs a block later and hands back a CancellableWork;
//   cancelling it on the queue guarantees the block never runs.
// - `repeating` runs a block on a fixed grid: the fire planned for time T is
//   followed by the one planned for T + period, however long the block took.
//   Fires never overlap and never come in a burst. A fire that starts late
//   (the queue was busy) stands for the grid points that passed before it;
//   grid points that pass while a fire runs are coalesced into one fire that
//   runs as soon as the queue is free. The grid is kept afterwards.
// - Every delay and period given to a queue is in unscaled seconds: the queue
//   multiplies it by its delay scale (1.0 in service). Callers never multiply
//   themselves, so every delay is scaled alike; texts and stored times show
//   the unscaled delay.
// - A block that throws (posted, delayed, a timer's fire, a worker job, a
//   `runSync` block) is handed to the queue's failure reporter and the queue
//   goes on with the next block; the exception never leaves the queue. A
//   repeating timer whose fire threw stays armed on its grid, and a
//   `runSync` block that threw counts as run. Both queues behave alike here,
//   so a test on the virtual queue sees what the service would do.
// - `setBlockEnd` gives the queue a hook that runs after each block: a post,
//   a delayed block, a timer's fire, the result of blocking work, a
//   `runSync` block. Blocks nested in a block (a `runSync` called from the
//   queue) are part of it, so the hook runs once, at the outermost block's
//   end; it runs after a block that threw too. Worker jobs are not blocks.
// - Late callbacks are guarded, not prevented: work that leaves the queue, or
//   that is scheduled for later, holds its owner weakly and carries the
//   generation it was made for (core/dispatch/generation.h). When it comes
//   back and its owner is gone or has moved on, it does nothing.
//
// Two implementations share this interface: AsioWorkQueue (a thread of its own
// plus a worker pool; the daemon and the agent) and VirtualWorkQueue (manual
// virtual time for tests: minutes of retries and settles run in
// milliseconds).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/time_point.h"

namespace pelorin {

using Task = std::function<void()>;

// Told about each block of a queue that threw, on the thread that ran it:
// the exception's text, or "unknown exception" for one that is not a
// std::exception. A reporter that throws itself is ignored.
using FailureReporter = std::function<void(const std::string& what)>;

// The queues' default reporter: one line "<label>: a block failed: <what>"
// on standard error (the service's journal).
FailureReporter standardErrorReporter(std::string label);

// Queue time: a monotonic clock, unaffected by changes of the wall clock. The
// virtual queue starts it at the clock's epoch.
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

namespace dispatch_detail {
class ScheduledItem;
}

// A block scheduled with `postDelayed`. Dropping the handle does not cancel
// the block; an empty handle (default-constructed) holds nothing.
class CancellableWork {
 public:
  CancellableWork() = default;
  explicit CancellableWork(std::shared_ptr<dispatch_detail::ScheduledItem> item);

  // Stops the block from running. Answers true when it never ran and now never
  // will, false when it already started (or the handle is empty). Called on
  // the queue, a true answer is certain; from another thread the block may be
  // running at that moment, and the answer is then false.
  bool cancel();

  // Whether the block is still waiting to run.
  bool isPending() const;

 private:
  std::shared_ptr<dispatch_detail::ScheduledItem> item_;
};

// A block that repeats with `repeating`. The handle owns the timer: cancelling
// it, assigning over it or dropping it stops the fires (one already running
// finishes).
class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  explicit RepeatingTimer(std::shared_ptr<dispatch_detail::ScheduledItem> item);
  RepeatingTimer(RepeatingTimer&& other) noexcept = default;
  RepeatingTimer& operator=(RepeatingTimer&& other) noexcept;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer();

  void cancel();
  bool isActive() const;

 private:
  std::shared_ptr<dispatch_detail::ScheduledItem> item_;
};

class WorkQueue {
 public:
  virtual ~WorkQueue() = default;

  // Runs the block on the queue after every block posted before it. Safe from
  // any thread. After `shutdown` began, the block is dropped.
  virtual void post(Task task) = 0;

  // Runs the block on the queue and waits until it ran; answers whether it
  // ran (false once the queue is shutting down). Called from the queue itself
  // it runs the block at once instead of waiting for itself. Blocks posted
  // before the call have finished when it returns.
  virtual bool runSync(Task task) = 0;

  // Runs the block on the queue once `delay` × delay scale has passed.
  virtual CancellableWork postDelayed(Seconds delay, Task task) = 0;

  // Runs the block first after `firstDelay` and then every `period`, both
  // times the delay scale, on the grid described at the top of this file.
  // Periods shorter than a millisecond are raised to one.
  [[nodiscard]] virtual RepeatingTimer repeating(Seconds firstDelay, Seconds period, Task task) = 0;

  // Runs the job on the worker pool. The job must end by itself (probes and
  // commands have their own time limits); what it changes goes back to the
  // queue with `post`. Prefer `runInBackground`.
  virtual void runOnWorker(Task job) = 0;

  // Runs `work` on the worker pool, then `done(result)` on the queue. `done`
  // runs only while the queue accepts work; it should guard its owner and
  // generation (core/dispatch/generation.h).
  template <typename Work, typename Done>
  void runInBackground(Work work, Done done);

  // The queue's current time.
  virtual Instant now() const = 0;

  // The factor every delay and period is multiplied by; fixed for the queue's
  // life and readable from any thread.
  virtual double delayScale() const = 0;

  // Whether the calling thread is running a block of this queue right now.
  bool isCurrent() const;

  // Ends the queue in order: new work is refused from now on; delayed blocks
  // and timers are cancelled; worker jobs that have not started are dropped
  // and running ones finish (their results are dropped); blocks already
  // posted run until `drainLimit` has passed, the rest are dropped. Returns
  // once no thread of the queue is left. Called from the queue itself it
  // cannot wait for itself: it refuses new work and leaves the rest to the
  // next call from outside (or the destructor).
  virtual void shutdown(Seconds drainLimit) = 0;

  // Runs `hook` on the queue at the end of every outermost block from now on
  // (an empty hook: nothing). What the hook throws goes to the failure
  // reporter; blocks that the hook itself runs inline are part of its block
  // and do not run it again. Safe from any thread.
  void setBlockEnd(Task hook);

 protected:
  // Marks one block of the queue, on the thread that runs it, for the
  // scope's life. Scopes nest; when the outermost one ends, the block-end
  // hook runs (reported through `report`, never thrown), also when the
  // scope ends by an exception.
  class BlockScope {
   public:
    BlockScope(WorkQueue& queue, const FailureReporter& report);
    ~BlockScope();
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

   private:
    WorkQueue& queue_;
    const FailureReporter& report_;
  };

  // Runs one block (the implementations' posts, fires and results): the
  // task, whatever it throws going to `report`, then the block-end hook if
  // the block is the outermost.
  void runBlock(const Task& task, const FailureReporter& report) noexcept;

  // Marks the calling thread as running this queue's blocks for the scope's
  // life (`isCurrent`); scopes nest.
  class RunningScope {
   public:
    explicit RunningScope(const WorkQueue* queue);
    ~RunningScope();
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

   private:
    const WorkQueue* previous_;
  };

 private:
  std::shared_ptr<const Task> blockEnd() const;

  mutable std::mutex blockEndMutex_;  // guards blockEnd_
  std::shared_ptr<const Task> blockEnd_;
  // Blocks running now, nested; touched only by the thread running them.
  int blockDepth_ = 0;
};

template <typename Work, typename Done>
void WorkQueue::runInBackground(Work work, Done done) {
  runOnWorker([this, work = std::move(work), done = std::move(done)]() mutable {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      post([done]() mutable { done(); });
    } else {
      auto result = work();
      post([done, result = std::move(result)]() mutable { done(std::move(result)); });
    }
  });
}

}  // namespace pelorin
