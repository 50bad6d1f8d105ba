#include "platform-linux/process/posix_command_runner.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/text/language_scope.h"
#include "testlab/process/child_checks.h"

namespace pelorin::posix_command_runner_test {
namespace {

// How a command runs is tested with CommandExecution; here what the runner
// adds: its environment, its input, and its replaceable wait for an
// overrunning child.

using Clock = std::chrono::steady_clock;

using testlab::noChildLeft;
using testlab::secondsSince;

TEST(PosixCommandRunner, ChildSeesOnlyTheStandardDescriptorsAndEnvironment) {
  PosixCommandRunner runner;
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "ls /proc/$$/fd"}, 10).output, "0\n1\n2\n");
  EXPECT_EQ(runner.run("/usr/bin/env", {}, 10).output,
            "LANG=C\nLC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
  PosixCommandRunner custom(EnvironmentVariables{{"HOME", "/root"}});
  EXPECT_EQ(custom.run("/usr/bin/env", {}, 10).output, "HOME=/root\n");
}

TEST(PosixCommandRunner, InputReachesTheCommandOnlyWhenGiven) {
  PosixCommandRunner runner;
  EXPECT_EQ(runner.runWithInput("/bin/sh", {"-c", "cat; echo err >&2; exit 3"}, "line\n", 10),
            (CommandResult{3, "line\n", "err\n"}));
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "cat; echo done"}, 10), (CommandResult{0, "done\n", ""}));
}

TEST(PosixCommandRunner, ChildOutlivingItsSignalsIsReapedLater) {
  PosixCommandRunner runner;
  // Stands for a child that does not end within the waits.
  runner.setExitWaiter([](std::int32_t, double) { return false; });
  auto start = Clock::now();
  auto result = runner.run("/bin/sleep", {"1"}, 0.2);
  EXPECT_LT(secondsSince(start), 0.9) << "the caller does not wait for the child";
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.errorOutput, "/bin/sleep: нет ответа за 0 с");
  EXPECT_TRUE(noChildLeft(std::chrono::seconds(5))) << "the reaper collects it";
}

TEST(PosixCommandRunner, TimeLimitTextInEnglish) {
  LanguageScope english(AppLanguage::en);
  PosixCommandRunner runner;
  const CommandResult result = runner.run("/bin/sleep", {"5"}, 1.5);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.errorOutput, "/bin/sleep: no answer in 1 s");
}

}  // namespace
}  // namespace pelorin::posix_command_runner_test
