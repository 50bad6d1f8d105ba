/*
 * Runs real shell commands through ShellCommandRunner and compares the whole result: status,
 * output and error text. Failures come back as results too, with status -1 for a program that did
 * not start and -2 for one that ran out of time. The timing tests use a steady clock with wide
 * upper bounds.
 */
#include "core/process/shell_command_runner.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ShellCommandRunner, CollectsBothStreamsAndTheStatus) {
  ShellCommandRunner runner;
  auto result = runner.run("/bin/sh", {"-c", "printf 'ok\\n'; echo err >&2; exit 3"}, 10);
  EXPECT_EQ(result, (CommandResult{3, "ok\n", "err\n"}));
}

TEST(ShellCommandRunner, SignalEndedCommandReportsTheSignal) {
  ShellCommandRunner runner;
  // The shell replaces $$ with its own process id, so it ends itself by signal 15.
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "kill -TERM $$"}, 10).status, 15);
}

TEST(ShellCommandRunner, MissingProgram) {
  ShellCommandRunner runner;
  auto result = runner.run("/nonexistent/tool", {"x"}, 5);
  EXPECT_EQ(result, (CommandResult{-1, "", "/nonexistent/tool: No such file or directory"}));
}

TEST(ShellCommandRunner, InputIsTheNullDevice) {
  ShellCommandRunner runner;
  auto result = runner.run("/bin/sh", {"-c", "cat; echo done"}, 10);
  EXPECT_EQ(result.output, "done\n");
}

TEST(ShellCommandRunner, InvalidUTF8IsReplaced) {
  ShellCommandRunner runner;
  // printf turns \377 into the byte 0xFF, which UTF-8 does not allow; U+FFFD takes its place. The
  // expected literal is split so that "b" is not read as another hex digit.
  auto result = runner.run("/usr/bin/printf", {"a\\377b"}, 10);
  EXPECT_EQ(result.output, "a\xEF\xBF\xBD" "b");
}

TEST(ShellCommandRunner, EnvironmentIsStandardOrTheGivenOne) {
  ShellCommandRunner standard;
  EXPECT_EQ(standard.run("/usr/bin/env", {}, 10).output, "LANG=C\nLC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
  ShellCommandRunner custom(EnvironmentVariables{{"X", "1"}});
  EXPECT_EQ(custom.run("/usr/bin/env", {}, 10).output, "X=1\n");
}

TEST(ShellCommandRunner, OverrunningCommandTimesOut) {
  LanguageScope russian(AppLanguage::ru);
  ShellCommandRunner runner;
  auto start = Clock::now();
  // exec puts sleep in the shell's place, so the signal reaches it directly and no second process
  // keeps the pipe open.
  auto result = runner.run("/bin/sh", {"-c", "printf partial; exec sleep 30"}, 2.5);
  EXPECT_LT(secondsSince(start), 2.5 + 3);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.output, "partial");
  // The limit is shown in whole seconds with the fraction dropped: 2.5 becomes 2.
  EXPECT_EQ(result.errorOutput, "/bin/sh: нет ответа за 2 с");
}

TEST(ShellCommandRunner, CommandIgnoringTermIsKilled) {
  ShellCommandRunner runner;
  auto start = Clock::now();
  // The ignored SIGTERM carries over exec to sleep, so only SIGKILL can end it.
  auto result = runner.run("/bin/sh", {"-c", "trap '' TERM; echo err >&2; exec sleep 30"}, 0.5);
  double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 0.5 + 2);  // SIGKILL only after the 2 s of grace
  EXPECT_LT(elapsed, 0.5 + 6);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.errorOutput, "/bin/sh: нет ответа за 0 с");  // standard error is not reported
}

TEST(ShellCommandRunner, TimeOutTextInEnglish) {
  LanguageScope english(AppLanguage::en);
  ShellCommandRunner runner;
  // 1.9 shows as 1, so the limit is cut, not rounded.
  auto result = runner.run("/bin/sleep", {"10"}, 1.9);
  EXPECT_EQ(result.errorOutput, "/bin/sleep: no answer in 1 s");
}

}  // namespace
}  // namespace pelorin
