#include "core/dispatch/work_queue.h"

#include <cstdio>
#include <utility>

#include "core/dispatch/scheduled_item.h"

namespace pelorin {

namespace {

// The queue whose block the calling thread is running, if any.
thread_local const WorkQueue* runningQueue = nullptr;

}  // namespace

FailureReporter standardErrorReporter(std::string label) {
  return [label = std::move(label)](const std::string& what) {
    std::fprintf(stderr, "%s: a block failed: %s\n", label.c_str(), what.c_str());
  };
}

CancellableWork::CancellableWork(std::shared_ptr<dispatch_detail::ScheduledItem> item)
    : item_(std::move(item)) {}

bool CancellableWork::cancel() {
  return item_ && item_->cancel();
}

bool CancellableWork::isPending() const {
  return item_ && item_->isPending();
}

RepeatingTimer::RepeatingTimer(std::shared_ptr<dispatch_detail::ScheduledItem> item)
    : item_(std::move(item)) {}

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
  if (this != &other) {
    cancel();
    item_ = std::move(other.item_);
  }
  return *this;
}

RepeatingTimer::~RepeatingTimer() {
  cancel();
}

void RepeatingTimer::cancel() {
  if (item_) item_->cancel();
}

bool RepeatingTimer::isActive() const {
  return item_ && item_->isPending();
}

bool WorkQueue::isCurrent() const {
  return runningQueue == this;
}

WorkQueue::RunningScope::RunningScope(const WorkQueue* queue) : previous_(runningQueue) {
  runningQueue = queue;
}

WorkQueue::RunningScope::~RunningScope() {
  runningQueue = previous_;
}

}  // namespace pelorin
