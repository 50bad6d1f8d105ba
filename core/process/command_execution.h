#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/command_result.h"
#include "core/platform/command_running.h"
#include "core/platform/launch_request.h"
#include "core/process/child_wait.h"

namespace pelorin::CommandExecution {

// How much of each output stream a run keeps unless the request says.
inline constexpr std::size_t kOutputLimitBytes = kCommandOutputLimitBytes;

struct Request {
  std::string executable;
  std::vector<std::string> arguments;
  EnvironmentVariables environment;  // the child's whole environment
  std::optional<std::string> input;  // standard input; none: /dev/null
  double timeLimitSeconds = 0;
  // The bounded wait for an overrunning child's end; none: ChildWait::waitForEnd.
  ChildWait::BoundedWait exitWaiter;
  std::size_t outputLimitBytes = kOutputLimitBytes;
};

// Runs one command to its end, the way every command runner does: the
// program is spawned directly (no shell); the calling thread polls both
// output pipes and the child's state until the child ends or the time limit
// passes; any input is written by a thread of its own while the output is
// read, so a command that answers before it has read all of its input
// cannot dead-lock the run. An overrunning command gets SIGTERM, then
// SIGKILL 2 s later, and is always reaped, if need be later by a thread of
// its own. The output is UTF-8 with ill-formed bytes replaced.
CommandResult run(const Request& request);

}  // namespace pelorin::CommandExecution
