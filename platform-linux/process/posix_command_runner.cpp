#include "platform-linux/process/posix_command_runner.h"

#include "core/process/child_environment.h"
#include "core/process/command_execution.h"

namespace pelorin {

PosixCommandRunner::PosixCommandRunner(std::optional<EnvironmentVariables> environment)
    : environment_(environment ? std::move(*environment) : ChildEnvironment::standard()) {}

CommandResult PosixCommandRunner::run(const std::string& executable,
                                      const std::vector<std::string>& arguments,
                                      double timeLimitSeconds) {
  return CommandExecution::run(
      {executable, arguments, environment_, std::nullopt, timeLimitSeconds, exitWaiter_});
}

CommandResult PosixCommandRunner::runWithInput(const std::string& executable,
                                               const std::vector<std::string>& arguments,
                                               const std::string& input, double timeLimitSeconds) {
  return CommandExecution::run(
      {executable, arguments, environment_, input, timeLimitSeconds, exitWaiter_});
}

}  // namespace pelorin
