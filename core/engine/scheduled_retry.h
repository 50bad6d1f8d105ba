#pragma once

#include <optional>

#include "core/base/time_point.h"
#include "core/config/recovery_action.h"
#include "core/dispatch/work_queue.h"

namespace pelorin {

// A retry on the engine's queue: when it runs, its task, and the recovery it
// carries out (none for an ordinary start). Empty when none is scheduled.
struct ScheduledRetry {
  std::optional<TimePoint> retryAt;
  std::optional<CancellableWork> retryWork;
  std::optional<RecoveryAction> pendingAction;

  // Cancels the task, if any, and forgets the task, the time and the action.
  void cancel() {
    if (retryWork) retryWork->cancel();
    retryWork.reset();
    retryAt.reset();
    pendingAction.reset();
  }
};

}  // namespace pelorin
