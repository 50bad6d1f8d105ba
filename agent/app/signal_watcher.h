#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

#include "core/dispatch/work_queue.h"

namespace pelorin {

// Takes termination signals without a handler: the signals are blocked in
// every thread (`blockInThisThread` before any thread starts, so each
// thread inherits the mask) and read from a signalfd on a thread of its own,
// which posts each to the queue. An ignored signal would never reach the
// signalfd; a blocked one always does. Children get a clear mask from the
// process launcher.
class SignalWatcher {
 public:
  static void blockInThisThread(std::initializer_list<int> signals);

  // Calls `onSignal(number)` on the queue for every signal that arrives.
  SignalWatcher(std::initializer_list<int> signals, WorkQueue& queue,
                std::function<void(int)> onSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pelorin
