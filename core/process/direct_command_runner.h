#pragma once

#include <optional>

#include "core/platform/command_running.h"
#include "core/platform/launch_request.h"

namespace pelorin {

// The core's default command runner: runs the program directly (no shell)
// with standard input from /dev/null, as `CommandExecution::run` does. The
// Linux programs use the Linux runner, built on the same execution; this one
// serves other platform flavours and tests.
class DirectCommandRunner final : public CommandRunning {
 public:
  // `environment` is the whole environment of every program run; without
  // one, the standard child environment.
  explicit DirectCommandRunner(std::optional<EnvironmentVariables> environment = std::nullopt);

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override;

  const EnvironmentVariables& environment() const { return environment_; }

 private:
  EnvironmentVariables environment_;
};

}  // namespace pelorin
