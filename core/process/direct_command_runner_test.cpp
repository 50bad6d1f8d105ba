#include "core/process/direct_command_runner.h"

#include <gtest/gtest.h>

namespace pelorin::direct_command_runner_test {
namespace {

// How a command runs is tested with CommandExecution; here what the runner
// adds: its environment, and no input.

TEST(DirectCommandRunner, EnvironmentIsStandardOrTheGivenOne) {
  DirectCommandRunner standard;
  EXPECT_EQ(standard.run("/usr/bin/env", {}, 10).output,
            "LANG=C\nLC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
  DirectCommandRunner custom(EnvironmentVariables{{"X", "1"}});
  EXPECT_EQ(custom.run("/usr/bin/env", {}, 10).output, "X=1\n");
}

TEST(DirectCommandRunner, RunsTheProgramWithTheNullDeviceAsInput) {
  DirectCommandRunner runner;
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "printf 'ok\\n'; cat; echo err >&2; exit 3"}, 10),
            (CommandResult{3, "ok\n", "err\n"}));
}

}  // namespace
}  // namespace pelorin::direct_command_runner_test
