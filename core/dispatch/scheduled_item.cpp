#include "core/dispatch/scheduled_item.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace pelorin::dispatch_detail {

ScheduledItem::ScheduledItem(Task task, Instant firstFire, std::optional<Duration> period)
    : task_(std::move(task)),
      planned_(firstFire),
      period_(period ? std::optional(std::max(*period, kShortestPeriod)) : std::nullopt) {}

void runReporting(const Task& task, const FailureReporter& report) noexcept {
  std::string what;
  try {
    task();
    return;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown exception";
  }
  try {
    if (report) report(what);
  } catch (...) {
    // The reporter's own failure cannot be reported anywhere else.
  }
}

bool ScheduledItem::fire(const BlockRunner& run) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::waiting || !task_) return false;
    running_ = true;
  }
  // The block runs outside the lock, so it may cancel its own item.
  run(task_);
  Task released;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (!isRepeating()) state_ = State::finished;
    if (state_ != State::waiting) released = std::move(task_);
  }
  return true;
}

bool ScheduledItem::cancel() {
  Task released;  // declared first: destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  if (state_ != State::waiting) return false;
  state_ = State::cancelled;
  if (!running_) released = std::move(task_);
  // A one-shot block that is running at this moment has started: too late.
  return isRepeating() || !running_;
}

bool ScheduledItem::isPending() const {
  std::lock_guard lock(mutex_);
  return state_ == State::waiting && (isRepeating() || !running_);
}

void ScheduledItem::planNext(Instant startedAt, Instant finishedAt) {
  if (period_) planned_ = nextGridPoint(planned_, *period_, startedAt, finishedAt);
}

Instant ScheduledItem::nextGridPoint(Instant planned, Duration period, Instant startedAt,
                                     Instant finishedAt) {
  // Grid points are planned + k × period; `passed(t)` is the latest one at or
  // before t.
  auto passed = [&](Instant t) {
    return t < planned ? planned : planned + period * ((t - planned) / period);
  };
  Instant afterStart = passed(startedAt) + period;
  return afterStart > finishedAt ? afterStart : passed(finishedAt);
}

}  // namespace pelorin::dispatch_detail
