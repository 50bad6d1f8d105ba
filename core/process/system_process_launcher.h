#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/platform/process_launching.h"
#include "core/process/watched_child.h"

namespace pelorin {

// The core's default launcher. The child gets the standard child
// environment with the request's variables laid over it; standard output
// and standard error share one pipe, read line by line on a thread named
// "pelorin.process-output"; the exit handler comes once, after the last
// line (waiting for it at most 2 s). The Linux programs use the Linux
// launcher instead; this one serves other platform flavours and tests.
class SystemProcessLauncher final : public ProcessLaunching {
 public:
  // Throws LaunchError with the path, ": " and the reason when the program
  // does not start.
  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler onLine,
                                         ExitHandler onExit) override;
};

// A child of SystemProcessLauncher. When the request asked for
// `stopsOnInputClose`, its input stays open and `terminate` closes it
// instead of signalling.
class SystemManagedProcess final : public ManagedProcess {
 public:
  SystemManagedProcess(std::shared_ptr<WatchedChild> process, std::int32_t stopInput);
  ~SystemManagedProcess() override;
  SystemManagedProcess(const SystemManagedProcess&) = delete;
  SystemManagedProcess& operator=(const SystemManagedProcess&) = delete;

  std::int32_t processIdentifier() const override { return process_->processIdentifier(); }
  bool isRunning() const override { return process_->isRunning(); }
  void terminate() override;
  void kill() override { process_->kill(); }

 private:
  // Closes the kept input, once; yes when it was open.
  bool closeStopInput();

  std::shared_ptr<WatchedChild> process_;
  std::mutex inputLock_;
  std::int32_t stopInput_;  // -1 when none is kept
};

}  // namespace pelorin
