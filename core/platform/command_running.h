#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/command_result.h"

namespace pelorin {

// How much of each output stream a run of a command keeps unless the command
// asks for another limit; what a command writes beyond it is read and
// dropped, so the command never blocks on a full pipe.
inline constexpr std::size_t kCommandOutputLimitBytes = 16 << 20;

// Runs an outside program to its end, within a time limit, and collects
// its output. The call itself never fails: a program that does not start,
// fails or overruns its limit is reported through the result. It returns
// only when the program has ended or its time limit has passed. Every
// implementation may be called from several threads at once.
class CommandRunning {
 public:
  virtual ~CommandRunning() = default;

  virtual CommandResult run(const std::string& executable,
                            const std::vector<std::string>& arguments, double timeLimitSeconds) = 0;

  struct Command {
    std::string executable;
    std::vector<std::string> arguments;
    double timeLimitSeconds = 0;
    // How much of each output stream the result keeps; a runner that
    // cannot set it keeps its own.
    std::size_t outputLimitBytes = kCommandOutputLimitBytes;
  };
  // Runs every command and answers their results in the given order. Here
  // one after another; a runner of real programs may start them side by
  // side, so that independent readings take the time of the slowest.
  std::vector<CommandResult> runSideBySide(const std::vector<Command>& commands) {
    return runSideBySideWithLead(commands, 0, nullptr);
  }

  using Lead = std::function<void(const std::vector<CommandResult>&)>;
  // Like `runSideBySide`, and tells `onLead` the results of the first
  // `leading` commands as soon as they are all in, while the others may
  // still run (never when `leading` is 0 or more than there are commands).
  // Here one after another, so `onLead` comes right after the last of them.
  virtual std::vector<CommandResult> runSideBySideWithLead(const std::vector<Command>& commands,
                                                           std::size_t leading,
                                                           const Lead& onLead) {
    std::vector<CommandResult> results;
    results.reserve(commands.size());
    for (const Command& command : commands) {
      results.push_back(run(command.executable, command.arguments, command.timeLimitSeconds));
      if (results.size() == leading && onLead) onLead(results);
    }
    return results;
  }
};

}  // namespace pelorin
