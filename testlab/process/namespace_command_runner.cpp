/*
 * Rewrites commands into their `ip netns exec` form and passes them to the product's runner, which
 * does the starting, the time limits and the side-by-side work.
 */
#include "testlab/process/namespace_command_runner.h"

#include "testlab/requirements.h"

namespace pelorin::testlab {

CommandRunning::Command NamespaceCommandRunner::wrapped(const Command& command) const {
  std::vector<std::string> argv{command.executable};
  argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
  argv = space_.wrap(argv);
  // The program to start is now `ip`, looked up as a path, or left as the bare name when it is not
  // found. {"ss", "-t"} in pel-7-1 becomes ip with the arguments netns, exec, pel-7-1, ss, -t.
  return {findProgram(argv.front()).value_or(argv.front()),
          std::vector<std::string>(argv.begin() + 1, argv.end()), command.timeLimitSeconds,
          command.outputLimitBytes};
}

CommandResult NamespaceCommandRunner::run(const std::string& executable,
                                          const std::vector<std::string>& arguments,
                                          double timeLimitSeconds) {
  const Command command = wrapped({executable, arguments, timeLimitSeconds});
  return runner_.run(command.executable, command.arguments, command.timeLimitSeconds);
}

std::vector<CommandResult> NamespaceCommandRunner::runSideBySideWithLead(
    const std::vector<Command>& commands, std::size_t leading, const Lead& onLead) {
  std::vector<Command> inside;
  inside.reserve(commands.size());
  // The order is kept, so `leading` still counts the same commands.
  for (const Command& command : commands) inside.push_back(wrapped(command));
  return runner_.runSideBySideWithLead(inside, leading, onLead);
}

}  // namespace pelorin::testlab
