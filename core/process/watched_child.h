#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/platform/process_launching.h"

namespace pelorin {

// A launched child as its holder and its exit waiter share it. `running`
// is cleared once, by the waiter, when the child has ended and before it is
// reaped, so a signal can never reach another process that reused the pid.
class WatchedChild : public ManagedProcess {
 public:
  explicit WatchedChild(std::int32_t processIdentifier) : processIdentifier_(processIdentifier) {}

  std::int32_t processIdentifier() const override { return processIdentifier_; }
  bool isRunning() const override;
  void terminate() override;  // SIGTERM while running
  void kill() override;       // SIGKILL while running

  // Sends the signal under the lock, only while the child runs.
  void signal(int number);
  // The child has ended (it is not reaped yet).
  void markEnded();

  // Starts the two threads that serve a launched child:
  // "pelorin.process-output" reads `outputReader` to its end, passes each
  // line to `onLine` and closes the descriptor; "pelorin.process-wait"
  // waits for the child's end, marks it ended, reaps it, waits at most 2 s
  // for the last line and calls `onExit` once with the status. Throws
  // std::system_error when a thread cannot be started: then no handler is
  // ever called, the descriptor is closed, and the caller must end and reap
  // the child itself.
  static void watch(std::shared_ptr<WatchedChild> child, std::int32_t outputReader,
                    OutputLineHandler onLine, ExitHandler onExit);

  // A started and watched child with the write end of its input pipe (-1
  // when the request has no input; the caller writes and closes it).
  struct Started {
    std::shared_ptr<WatchedChild> child;
    std::int32_t inputWriter = -1;
  };

  // Spawns the request's program with the standard child environment and
  // the request's variables laid over it, output and errors merged into one
  // line stream, and watches it. Throws PosixSpawn::Failure when the
  // program does not start or its threads cannot be started (the child is
  // then killed and reaped, and no handler is ever called).
  static Started start(const LaunchRequest& request, OutputLineHandler onLine, ExitHandler onExit);

 private:
  const std::int32_t processIdentifier_;
  mutable std::mutex lock_;
  bool running_ = true;
};

}  // namespace pelorin
