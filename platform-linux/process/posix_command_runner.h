#pragma once

#include <optional>

#include "core/platform/launch_request.h"
#include "core/process/child_wait.h"
#include "platform-linux/process/input_command_running.h"

namespace pelorin {

// Runs the short outside commands of the Linux platform (ip, wg, ping,
// resolvectl...). The calling thread polls both output pipes and the
// child's state until the child ends or the time limit passes; an
// overrunning command gets SIGTERM, then SIGKILL 2 s later, and is always
// reaped, if need be later by a thread of its own. Keeps no state between
// calls: several threads may run commands at once.
class PosixCommandRunner final : public InputCommandRunning {
 public:
  // `environment` is the whole environment of every command; without one,
  // the standard child environment.
  explicit PosixCommandRunner(std::optional<EnvironmentVariables> environment = std::nullopt);

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override;
  CommandResult runWithInput(const std::string& executable, const std::vector<std::string>& arguments,
                             const std::string& input, double timeLimitSeconds) override;

  const EnvironmentVariables& environment() const { return environment_; }

  // Replaces the bounded wait for an overrunning child's end (tests use it
  // to stand for a child that outlives its signals). Set before any run.
  void setExitWaiter(ChildWait::BoundedWait exitWaiter) { exitWaiter_ = std::move(exitWaiter); }

 private:
  CommandResult execute(const std::string& executable, const std::vector<std::string>& arguments,
                        const std::string* input, double timeLimitSeconds);

  EnvironmentVariables environment_;
  ChildWait::BoundedWait exitWaiter_;
};

}  // namespace pelorin
