#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/platform/launch_request.h"

namespace pelorin {

// A started child: lives as long as its holders keep it; the child's end
// does not destroy it.
class ManagedProcess {
 public:
  virtual ~ManagedProcess() = default;

  // The child's process id, fixed at start and still answered after it
  // ended; 0 for a handle that stands for something other than a process.
  virtual std::int32_t processIdentifier() const = 0;
  // Yes while the child has not ended.
  virtual bool isRunning() const = 0;
  // Asks the child to end; nothing when it no longer runs.
  virtual void terminate() = 0;
  // Ends the child at once (SIGKILL); nothing when it no longer runs.
  virtual void kill() = 0;
};

// A child that could not be started. `what()` is the description, already
// in the user's language.
class LaunchError : public std::runtime_error {
 public:
  explicit LaunchError(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

// One line of a child's output, without its line end.
using OutputLineHandler = std::function<void(const std::string& line)>;
// The child's exit status, called once after the child ended.
using ExitHandler = std::function<void(std::int32_t status)>;

// Starts long-running children. Standard output and standard error arrive
// merged through the one line handler, in the order written. Both handlers
// may run on threads of the launcher's own; callers move the work onto
// their own queue.
class ProcessLaunching {
 public:
  virtual ~ProcessLaunching() = default;

  // Throws LaunchError (or a subclass) when the program does not start; no
  // handler is called then.
  virtual std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request,
                                                 OutputLineHandler onLine, ExitHandler onExit) = 0;
};

}  // namespace pelorin
