#include "core/process/direct_command_runner.h"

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

TEST(DirectCommandRunner, CollectsBothStreamsAndTheStatus) {
  DirectCommandRunner runner;
  auto result = runner.run("/bin/sh", {"-c", "printf 'ok\\n'; echo err >&2; exit 3"}, 10);
  EXPECT_EQ(result, (CommandResult{3, "ok\n", "err\n"}));
}

TEST(DirectCommandRunner, SignalEndedCommandReportsTheSignal) {
  DirectCommandRunner runner;
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "kill -TERM $$"}, 10).status, 15);
}

TEST(DirectCommandRunner, MissingProgram) {
  DirectCommandRunner runner;
  auto result = runner.run("/nonexistent/tool", {"x"}, 5);
  EXPECT_EQ(result, (CommandResult{-1, "", "/nonexistent/tool: No such file or directory"}));
}

TEST(DirectCommandRunner, InputIsTheNullDevice) {
  DirectCommandRunner runner;
  auto result = runner.run("/bin/sh", {"-c", "cat; echo done"}, 10);
  EXPECT_EQ(result.output, "done\n");
}

TEST(DirectCommandRunner, InvalidUTF8IsReplaced) {
  DirectCommandRunner runner;
  auto result = runner.run("/usr/bin/printf", {"a\\377b"}, 10);
  EXPECT_EQ(result.output, "a\xEF\xBF\xBD" "b");
}

TEST(DirectCommandRunner, EnvironmentIsStandardOrTheGivenOne) {
  DirectCommandRunner standard;
  EXPECT_EQ(standard.run("/usr/bin/env", {}, 10).output, "LANG=C\nLC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
  DirectCommandRunner custom(EnvironmentVariables{{"X", "1"}});
  EXPECT_EQ(custom.run("/usr/bin/env", {}, 10).output, "X=1\n");
}

TEST(DirectCommandRunner, OverrunningCommandTimesOut) {
  LanguageScope russian(AppLanguage::ru);
  DirectCommandRunner runner;
  auto start = Clock::now();
  auto result = runner.run("/bin/sh", {"-c", "printf partial; exec sleep 30"}, 2.5);
  EXPECT_LT(secondsSince(start), 2.5 + 3);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.output, "partial");
  EXPECT_EQ(result.errorOutput, "/bin/sh: нет ответа за 2 с");
}

TEST(DirectCommandRunner, CommandIgnoringTermIsKilled) {
  DirectCommandRunner runner;
  auto start = Clock::now();
  auto result = runner.run("/bin/sh", {"-c", "trap '' TERM; echo err >&2; exec sleep 30"}, 0.5);
  double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 0.5 + 2);  // SIGKILL only after the 2 s of grace
  EXPECT_LT(elapsed, 0.5 + 6);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.errorOutput, "/bin/sh: нет ответа за 0 с");  // standard error is not reported
}

TEST(DirectCommandRunner, TimeOutTextInEnglish) {
  LanguageScope english(AppLanguage::en);
  DirectCommandRunner runner;
  auto result = runner.run("/bin/sleep", {"10"}, 1.9);
  EXPECT_EQ(result.errorOutput, "/bin/sleep: no answer in 1 s");
}

}  // namespace
}  // namespace pelorin
