#include "platform-linux/process/posix_command_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace pelorin {
namespace {

// How a command runs is tested with CommandExecution; here what the runner
// adds: its environment, its input, and its replaceable wait for an
// overrunning child.

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits until this process has no child left to reap.
bool noChildLeft(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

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
  EXPECT_TRUE(noChildLeft(std::chrono::seconds(5))) << "the reaper collects it";
}

}  // namespace
}  // namespace pelorin
