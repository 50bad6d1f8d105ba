/*
 * Passes each call on to `CommandExecution::run` with the environment fixed at construction and no
 * input.
 */
#include "core/process/direct_command_runner.h"

#include "core/process/child_environment.h"
#include "core/process/command_execution.h"

namespace pelorin {

DirectCommandRunner::DirectCommandRunner(std::optional<EnvironmentVariables> environment)
    : environment_(environment ? std::move(*environment) : ChildEnvironment::standard()) {}

CommandResult DirectCommandRunner::run(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       double timeLimitSeconds) {
  // The values follow the field order of `Request`; the omitted last one keeps the default output
  // bound.
  return CommandExecution::run(
      {executable, arguments, environment_, std::nullopt, timeLimitSeconds, nullptr});
}

}  // namespace pelorin
