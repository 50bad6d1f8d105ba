#include "platform-linux/process/posix_command_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin {
namespace {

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

TEST(PosixCommandRunner, StatusAndUntrimmedOutput) {
  PosixCommandRunner runner;
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "echo ok; exit 3"}, 10), (CommandResult{3, "ok\n", ""}));
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "echo out; echo err >&2"}, 10), (CommandResult{0, "out\n", "err\n"}));
}

TEST(PosixCommandRunner, SignalFromOutsideGivesItsNumber) {
  PosixCommandRunner runner;
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "kill -TERM $$"}, 10).status, 15);
}

TEST(PosixCommandRunner, MissingProgram) {
  PosixCommandRunner runner;
  auto result = runner.run("/nonexistent/ip", {"route"}, 5);
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errorOutput, "/nonexistent/ip: No such file or directory");
}

TEST(PosixCommandRunner, ChildSeesOnlyTheStandardDescriptorsAndEnvironment) {
  PosixCommandRunner runner;
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "ls /proc/$$/fd"}, 10).output, "0\n1\n2\n");
  EXPECT_EQ(runner.run("/usr/bin/env", {}, 10).output, "LANG=C\nLC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
  PosixCommandRunner custom(EnvironmentVariables{{"HOME", "/root"}});
  EXPECT_EQ(custom.run("/usr/bin/env", {}, 10).output, "HOME=/root\n");
}

TEST(PosixCommandRunner, CommandIgnoringTermIsKilledAfterTheLimit) {
  LanguageScope russian(AppLanguage::ru);
  PosixCommandRunner runner;
  auto start = Clock::now();
  auto result = runner.run("/bin/sh", {"-c", "trap '' TERM; printf started; exec sleep 30"}, 1.5);
  double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 1.5 + 2);
  EXPECT_LT(elapsed, 1.5 + 4);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.output, "started");
  EXPECT_EQ(result.errorOutput, "/bin/sh: нет ответа за 1 с");
  EXPECT_TRUE(noChildLeft(std::chrono::seconds(2)));
}

TEST(PosixCommandRunner, TimeOutTextInEnglish) {
  LanguageScope english(AppLanguage::en);
  PosixCommandRunner runner;
  EXPECT_EQ(runner.run("/bin/sleep", {"10"}, 0.3).errorOutput, "/bin/sleep: no answer in 0 s");
}

TEST(PosixCommandRunner, ClosedOutputStillEndsInTheTimeLimit) {
  PosixCommandRunner runner;
  auto result = runner.run("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 30"}, 0.5);
  EXPECT_EQ(result.status, -2);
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

// With SIGCHLD ignored the kernel reaps children itself: the runner still
// notices the end at once instead of waiting for the limit.
TEST(PosixCommandRunner, ChildReapedElsewhereEndsTheRunAtOnce) {
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &previous);
  PosixCommandRunner runner;
  auto start = Clock::now();
  auto result = runner.run("/bin/sh", {"-c", "echo hi"}, 20);
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_LT(secondsSince(start), 5);
  EXPECT_EQ(result, (CommandResult{-1, "hi\n", ""})) << "the status is lost with the reaping";
}

TEST(PosixCommandRunner, LargeOutputOnBothStreams) {
  PosixCommandRunner runner;
  auto result = runner.run(
      "/bin/sh", {"-c", "head -c 3000000 /dev/zero >&2 & head -c 3000000 /dev/zero; wait"}, 30);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.size(), 3000000u);
  EXPECT_EQ(result.errorOutput.size(), 3000000u);
}

TEST(PosixCommandRunner, LargeInputReachesACommandThatWritesMeanwhile) {
  PosixCommandRunner runner;
  std::string input;
  for (int i = 0; input.size() < 2000000; ++i) input += "line " + std::to_string(i) + "\n";
  auto result = runner.runWithInput("/bin/cat", {}, input, 30);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, input);
}

TEST(PosixCommandRunner, InputToACommandThatDoesNotReadIt) {
  PosixCommandRunner runner;
  auto result = runner.runWithInput("/bin/sh", {"-c", "exec <&-; echo gone"}, std::string(4 << 20, 'x'), 10);
  EXPECT_EQ(result, (CommandResult{0, "gone\n", ""}));
}

TEST(PosixCommandRunner, InvalidUTF8IsReplaced) {
  PosixCommandRunner runner;
  auto result = runner.run("/usr/bin/printf", {"\\377x\\342\\202"}, 10);
  EXPECT_EQ(result.output, "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace pelorin
