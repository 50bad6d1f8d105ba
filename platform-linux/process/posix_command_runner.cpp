#include "platform-linux/process/posix_command_runner.h"

#include <algorithm>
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

CommandResult PosixCommandRunner::runOne(const Command& command) {
  CommandExecution::Request request{command.executable, command.arguments,        environment_,
                                    std::nullopt,       command.timeLimitSeconds, exitWaiter_};
  request.outputLimitBytes = command.outputLimitBytes;
  return CommandExecution::run(request);
}

std::vector<CommandResult> PosixCommandRunner::runSideBySideWithLead(
    const std::vector<Command>& commands, std::size_t leading, const Lead& onLead) {
  // Each command but the first runs on a thread of its own. The ones after
  // the lead are awaited last, and are there because they take longest:
  // they are started first, the lead after them.
  std::vector<std::future<CommandResult>> others(commands.size());
  const auto start = [&](std::size_t index) {
    const Command& command = commands[index];
    try {
      others[index] = std::async(std::launch::async, [this, &command] { return runOne(command); });
    } catch (const std::system_error&) {
      // No thread to be had: this one runs here and now, before the first
      // (its result still comes in its place).
      std::promise<CommandResult> ran;
      ran.set_value(runOne(command));
      others[index] = ran.get_future();
    }
  };
  const std::size_t lead =
      std::clamp<std::size_t>(leading, 1, std::max<std::size_t>(commands.size(), 1));
  for (std::size_t index = lead; index < commands.size(); ++index) start(index);
  for (std::size_t index = 1; index < lead; ++index) start(index);
  std::vector<CommandResult> results;
  results.reserve(commands.size());
  const auto tell = [&] {
    if (results.size() == leading && onLead) onLead(results);
  };
  for (std::size_t index = 0; index < commands.size(); ++index) {
    results.push_back(index == 0 ? runOne(commands.front()) : others[index].get());
    tell();
  }
  return results;
}

}  // namespace pelorin
