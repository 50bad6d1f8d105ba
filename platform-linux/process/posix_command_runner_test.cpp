#include "platform-linux/process/posix_command_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "core/text/language_scope.h"
#include "testlab/process/child_checks.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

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

// Side by side for real: the reader of a pipe ends only when the writer,
// started later in the list, runs beside it; one after the other the
// reader would wait for its time limit.
TEST(PosixCommandRunner, CommandsSideBySideRunTogetherAndAnswerInOrder) {
  testlab::TempDirectory directory;
  const std::string pipe = directory.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  PosixCommandRunner runner;
  const std::vector<CommandResult> results = runner.runSideBySide({
      {"/bin/sh", {"-c", "cat < \"$0\"", pipe}, 30},
      {"/bin/sh", {"-c", "echo first > \"$0\"", pipe}, 30},
      {"/bin/sh", {"-c", "echo third; exit 4"}, 30},
  });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (CommandResult{0, "first\n", ""}));
  EXPECT_EQ(results[1], (CommandResult{0, "", ""}));
  EXPECT_EQ(results[2], (CommandResult{4, "third\n", ""}));
  EXPECT_TRUE(runner.runSideBySide({}).empty());
}

// The leading results are told while a later command still runs: the last
// command here ends only once the lead has been told (its file appears).
TEST(PosixCommandRunner, TheLeadingResultsAreToldWhileTheOthersStillRun) {
  testlab::TempDirectory directory;
  const std::string go = directory.file("go");
  PosixCommandRunner runner;
  std::vector<CommandResult> lead;
  int told = 0;
  const std::vector<CommandResult> results = runner.runSideBySideWithLead(
      {
          {"/bin/sh", {"-c", "echo one"}, 30},
          {"/bin/sh", {"-c", "echo two; exit 3"}, 30},
          {"/bin/sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; echo last", go}, 30},
      },
      2, [&](const std::vector<CommandResult>& first) {
        lead = first;
        ++told;
        testlab::writeWholeFile(go, "");
      });
  EXPECT_EQ(told, 1);
  EXPECT_EQ(lead, (std::vector<CommandResult>{{0, "one\n", ""}, {3, "two\n", ""}}));
  EXPECT_EQ(results,
            (std::vector<CommandResult>{{0, "one\n", ""}, {3, "two\n", ""}, {0, "last\n", ""}}));
  // No lead of 0 or of more than there are.
  for (std::size_t leading : {std::size_t{0}, std::size_t{4}}) {
    told = 0;
    EXPECT_EQ(runner
                  .runSideBySideWithLead({{"/bin/sh", {"-c", "true"}, 30}}, leading,
                                         [&](const std::vector<CommandResult>&) { ++told; })
                  .size(),
              1u);
    EXPECT_EQ(told, 0) << leading;
  }
}

TEST(PosixCommandRunner, EachCommandSideBySideKeepsOutputUpToItsOwnLimit) {
  PosixCommandRunner runner;
  const std::string script = "head -c 3000 /dev/zero | tr '\\0' x";
  const std::vector<CommandResult> results = runner.runSideBySide({
      {"/bin/sh", {"-c", script}, 30, 1000},
      {"/bin/sh", {"-c", script}, 30, 1000},
      {"/bin/sh", {"-c", script}, 30},
  });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].output, std::string(1000, 'x'));  // the first runs on the caller's thread
  EXPECT_EQ(results[1].output, std::string(1000, 'x'));
  EXPECT_EQ(results[2].output, std::string(3000, 'x'));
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
