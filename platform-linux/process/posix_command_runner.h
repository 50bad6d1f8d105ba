#pragma once

#include <optional>

#include "core/platform/launch_request.h"
#include "core/process/child_wait.h"
#include "platform-linux/process/input_command_running.h"

namespace pelorin {

// Runs the short outside commands of the Linux platform (ip, wg, ping,
// resolvectl...), with or without input, as `CommandExecution::run` does
// (the core's default runner is built on it too). Keeps no state between
// calls: several threads may run commands at once.
class PosixCommandRunner final : public InputCommandRunning {
 public:
  // `environment` is the whole environment of every command; without one,
  // the standard child environment.
  explicit PosixCommandRunner(std::optional<EnvironmentVariables> environment = std::nullopt);

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override;
  CommandResult runWithInput(const std::string& executable,
                             const std::vector<std::string>& arguments, const std::string& input,
                             double timeLimitSeconds) override;
  // Every command but the first on a thread of its own, the first on the
  // caller's (`runSideBySide` comes here too), each with its own output limit.
  std::vector<CommandResult> runSideBySideWithLead(const std::vector<Command>& commands,
                                                   std::size_t leading,
                                                   const Lead& onLead) override;

  const EnvironmentVariables& environment() const { return environment_; }

  // Replaces the bounded wait for an overrunning child's end (tests use it
  // to stand for a child that outlives its signals). Set before any run.
  void setExitWaiter(ChildWait::BoundedWait exitWaiter) { exitWaiter_ = std::move(exitWaiter); }

 private:
  CommandResult runOne(const Command& command);

  EnvironmentVariables environment_;
  ChildWait::BoundedWait exitWaiter_;
};

}  // namespace pelorin
