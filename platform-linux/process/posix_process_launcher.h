#pragma once

#include <memory>

#include "core/platform/process_launching.h"
#include "core/process/watched_child.h"

namespace pelorin {

// The handle of a child started by PosixProcessLauncher: SIGTERM and SIGKILL
// go to the child only while it has not ended.
using PosixManagedProcess = WatchedChild;

// Starts the long-running children of the Linux platform. The child gets
// the standard child environment with the request's variables laid over
// it; its standard output and standard error form one line stream, read on
// "pelorin.process-output"; its end is awaited on "pelorin.process-wait",
// which calls the exit handler once, after the last line (waiting for it
// at most 2 s). Input, when given, is written whole and closed at launch,
// on the calling thread; `stopsOnInputClose` has no effect here.
class PosixProcessLauncher final : public ProcessLaunching {
 public:
  // Throws LinuxLaunchError "не запустился %@: %@" with the path and the
  // reason when the program does not start.
  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler onLine,
                                         ExitHandler onExit) override;
};

}  // namespace pelorin
