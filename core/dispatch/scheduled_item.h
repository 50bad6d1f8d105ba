#pragma once

#include <mutex>
#include <optional>

#include "core/dispatch/work_queue.h"

namespace pelorin::dispatch_detail {

// The state one delayed block or repeating timer shares between its handle
// (any thread) and its queue (which fires it). Both queue implementations
// keep their own list of planned fires and ask the item what to do.
// Runs a block of the queue; whatever it throws goes to `report` instead of
// leaving the queue.
void runReporting(const Task& task, const FailureReporter& report) noexcept;

// How a queue runs one of its blocks (its failures reported, its block end
// kept).
using BlockRunner = std::function<void(const Task& block)>;

class ScheduledItem {
 public:
  // A one-shot item when `period` is none, else a repeating one.
  ScheduledItem(Task task, Instant firstFire, std::optional<Duration> period);

  ScheduledItem(const ScheduledItem&) = delete;
  ScheduledItem& operator=(const ScheduledItem&) = delete;

  // Smallest period of a repeating item; shorter ones are raised to it.
  static constexpr Duration kShortestPeriod = std::chrono::milliseconds(1);

  // On the queue, when the planned fire has come: runs the block through
  // `run` unless the item was cancelled (or, one-shot, already ran). Answers
  // whether it ran; a block that threw ran too (`run` reports its failure),
  // and a repeating item stays pending after it.
  bool fire(const BlockRunner& run);

  // Stops every fire that has not started. Answers whether the item was
  // still pending. The block is released at once unless it is running; then
  // it is released when that run ends.
  bool cancel();

  // One-shot: not yet started and not cancelled. Repeating: not cancelled.
  bool isPending() const;
  bool isRepeating() const { return period_.has_value(); }

  // The fire the queue should wait for next (queue only).
  Instant plannedFire() const { return planned_; }

  // Repeating, after a fire that started at `startedAt` and ended at
  // `finishedAt` (queue only): plans the next fire on the grid.
  void planNext(Instant startedAt, Instant finishedAt);

  // The grid rule. A late fire stands for every grid point that passed
  // before it started. Grid points that pass while it runs are missed: they
  // are coalesced into one fire planned for the latest of them, which is
  // due at once. Otherwise the next fire is the first grid point after the
  // start.
  static Instant nextGridPoint(Instant planned, Duration period, Instant startedAt,
                               Instant finishedAt);

 private:
  enum class State { waiting, finished, cancelled };

  mutable std::mutex mutex_;
  State state_ = State::waiting;
  bool running_ = false;
  Task task_;
  Instant planned_;
  const std::optional<Duration> period_;
};

}  // namespace pelorin::dispatch_detail
