#include "platform-linux/process/posix_command_runner.h"

#include <future>
#include <system_error>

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

std::vector<CommandResult> PosixCommandRunner::runSideBySide(const std::vector<Command>& commands) {
  std::vector<std::future<CommandResult>> others;
  for (std::size_t index = 1; index < commands.size(); ++index) {
    const Command& command = commands[index];
    try {
      others.push_back(std::async(std::launch::async, [this, &command] {
        return run(command.executable, command.arguments, command.timeLimitSeconds);
      }));
    } catch (const std::system_error&) {
      // No thread to be had: this one runs here, after the first.
      std::promise<CommandResult> ran;
      ran.set_value(run(command.executable, command.arguments, command.timeLimitSeconds));
      others.push_back(ran.get_future());
    }
  }
  std::vector<CommandResult> results;
  results.reserve(commands.size());
  if (!commands.empty())
    results.push_back(run(commands.front().executable, commands.front().arguments,
                          commands.front().timeLimitSeconds));
  for (std::future<CommandResult>& other : others) results.push_back(other.get());
  return results;
}

}  // namespace pelorin
