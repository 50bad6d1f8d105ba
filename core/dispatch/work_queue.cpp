/*
 * Holds what the queues share: the handles on scheduled work, the mark behind `isCurrent`, and the
 * block-end hook. The handles forward to a shared item and answer false when they hold none.
 * `runBlock` opens a BlockScope, which counts nesting, and runs the task inside it; as the scope
 * closes at depth one, it runs the hook. RunningScope marks the thread separately, so a block
 * needs both.
 */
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

// Cancels the timer held so far before taking the other's item; merely replacing the pointer would
// not cancel it.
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

void WorkQueue::setBlockEnd(Task hook) {
  std::shared_ptr<const Task> next;
  if (hook) next = std::make_shared<const Task>(std::move(hook));
  std::lock_guard lock(blockEndMutex_);
  // The old hook moves into `next`, which is declared before the lock and so destroyed after its
  // release: destructors of its captures run unlocked.
  blockEnd_.swap(next);
}

std::shared_ptr<const Task> WorkQueue::blockEnd() const {
  std::lock_guard lock(blockEndMutex_);
  // The copy keeps the hook alive while it runs, even if it replaces itself.
  return blockEnd_;
}

WorkQueue::BlockScope::BlockScope(WorkQueue& queue, const FailureReporter& report)
    : queue_(queue), report_(report) {
  ++queue_.blockDepth_;
}

WorkQueue::BlockScope::~BlockScope() {
  // The hook runs inside the block, so what it runs inline does not call it
  // again.
  if (queue_.blockDepth_ == 1) {
    if (std::shared_ptr<const Task> hook = queue_.blockEnd()) {
      dispatch_detail::runReporting(*hook, report_);
    }
  }
  --queue_.blockDepth_;
}

void WorkQueue::runBlock(const Task& task, const FailureReporter& report) noexcept {
  BlockScope block(*this, report);
  dispatch_detail::runReporting(task, report);
}

WorkQueue::RunningScope::RunningScope(const WorkQueue* queue) : previous_(runningQueue) {
  runningQueue = queue;
}

WorkQueue::RunningScope::~RunningScope() {
  runningQueue = previous_;
}

}  // namespace pelorin
