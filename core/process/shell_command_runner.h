#pragma once

#include <optional>

#include "core/platform/command_running.h"
#include "core/platform/launch_request.h"

namespace pelorin {

// The core's default command runner: standard input from /dev/null, each
// output stream read to its end by a task of its own, the child's end
// awaited at most the time limit; an overrunning program gets SIGTERM, then
// SIGKILL 2 s later. The Linux programs use the Linux runner instead; this
// one serves other platform flavours and tests.
class ShellCommandRunner final : public CommandRunning {
 public:
  // `environment` is the whole environment of every program run; without
  // one, the standard child environment.
  explicit ShellCommandRunner(std::optional<EnvironmentVariables> environment = std::nullopt);

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override;

  const EnvironmentVariables& environment() const { return environment_; }

 private:
  EnvironmentVariables environment_;
};

}  // namespace pelorin
