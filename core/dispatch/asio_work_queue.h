#pragma once

#include <memory>
#include <string>

#include "core/dispatch/work_queue.h"

namespace pelorin {

// The real WorkQueue: one thread of its own runs an Asio io_context, so its
// blocks run one at a time in posting order; timers are Asio steady timers on
// that io_context; worker jobs run on a pool of further threads.
//
// A block that throws is handed to the queue's failure reporter (standard
// error, the service's journal, unless the options name another) and the
// queue goes on with the next one (work_queue.h).
//
// The queue must not be destroyed from one of its own threads.
class AsioWorkQueue final : public WorkQueue {
 public:
  struct Options {
    // Names the queue's thread (the engine's queue is "com.pelorin.engine").
    std::string label = "pelorin.queue";
    double delayScale = 1.0;
    // Threads for blocking probes; at least one.
    int workerThreads = 4;
    // Told about every block that throws; empty: standardErrorReporter(label).
    FailureReporter reportFailure = nullptr;
  };

  // How long the destructor lets posted blocks finish when `shutdown` was
  // not called before.
  static constexpr Seconds kDestructorDrainLimit{5.0};

  // Starts the queue's thread and its workers. A delay scale that is not a
  // finite number above zero is refused (std::invalid_argument).
  explicit AsioWorkQueue(Options options);
  AsioWorkQueue() : AsioWorkQueue(Options{}) {}
  ~AsioWorkQueue() override;

  AsioWorkQueue(const AsioWorkQueue&) = delete;
  AsioWorkQueue& operator=(const AsioWorkQueue&) = delete;

  void post(Task task) override;
  bool runSync(Task task) override;
  CancellableWork postDelayed(Seconds delay, Task task) override;
  [[nodiscard]] RepeatingTimer repeating(Seconds firstDelay, Seconds period, Task task) override;
  void runOnWorker(Task job) override;
  Instant now() const override;
  double delayScale() const override;
  void shutdown(Seconds drainLimit) override;

 private:
  // The Asio side stays in the .cpp, so users of the queue do not compile
  // Asio.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelorin
