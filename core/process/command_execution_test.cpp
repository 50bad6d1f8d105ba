/*
 * Runs real programs such as /bin/sh and /bin/cat through `CommandExecution::run` and checks
 * status, output and error output. The helpers fill a request with the standard child environment;
 * tests that need input or a smaller output bound change that request before running it. The
 * time-out tests set the language first, because the error text is translated, and some also
 * measure elapsed time to pin down when SIGTERM and SIGKILL take effect.
 */
#include "core/process/command_execution.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "core/process/child_environment.h"
#include "core/text/language_scope.h"
#include "testlab/process/child_checks.h"

namespace pelorin::command_execution_test {
namespace {

using Clock = std::chrono::steady_clock;

using testlab::noChildLeft;
using testlab::secondsSince;

// Leaves input and exit waiter unset, so the child reads the null device and an overrun is waited
// for with `ChildWait::waitForEnd`.
CommandExecution::Request request(std::string executable, std::vector<std::string> arguments,
                                  double timeLimitSeconds) {
  CommandExecution::Request made;
  made.executable = std::move(executable);
  made.arguments = std::move(arguments);
  made.environment = ChildEnvironment::standard();
  made.timeLimitSeconds = timeLimitSeconds;
  return made;
}

CommandResult run(std::string executable, std::vector<std::string> arguments,
                  double timeLimitSeconds) {
  return CommandExecution::run(
      request(std::move(executable), std::move(arguments), timeLimitSeconds));
}

CommandResult runShell(std::string script, std::size_t outputLimit) {
  CommandExecution::Request made = request("/bin/sh", {"-c", std::move(script)}, 30);
  made.outputLimitBytes = outputLimit;
  return CommandExecution::run(made);
}

TEST(CommandExecution, StatusAndBothStreamsAsWritten) {
  struct Case {
    const char* script;
    CommandResult result;
  };
  // The last case lists the descriptors of `$$`, the shell itself, so a pipe end leaked into the
  // child would show up as an extra line.
  const Case cases[] = {
      {"printf 'ok\\n'; echo err >&2; exit 3", {3, "ok\n", "err\n"}},
      {"echo ok; exit 3", {3, "ok\n", ""}},
      {"echo out; echo err >&2", {0, "out\n", "err\n"}},
      {"kill -TERM $$", {15, "", ""}},           // ended by a signal: its number
      {"cat; echo done", {0, "done\n", ""}},     // standard input is the null device
      {"ls /proc/$$/fd", {0, "0\n1\n2\n", ""}},  // only the standard descriptors
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run("/bin/sh", {"-c", c.script}, 10), c.result) << c.script;
  }
}

TEST(CommandExecution, MissingProgram) {
  EXPECT_EQ(run("/nonexistent/tool", {"x"}, 5),
            (CommandResult{-1, "", "/nonexistent/tool: No such file or directory"}));
}

TEST(CommandExecution, InvalidUTF8IsReplaced) {
  // The expected literal is cut in two because `b` is a hex digit and would otherwise be read as
  // part of `\xBD`.
  EXPECT_EQ(run("/usr/bin/printf", {"a\\377b"}, 10).output,
            "a\xEF\xBF\xBD"
            "b");
  // The bytes E2 82 begin a three-byte character that never ends; together they become one
  // replacement, not two.
  EXPECT_EQ(run("/usr/bin/printf", {"\\377x\\342\\202"}, 10).output, "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(CommandExecution, OverrunningCommandTimesOut) {
  LanguageScope russian(AppLanguage::ru);
  auto start = Clock::now();
  // `exec` lets sleep take over the shell's pid, so SIGTERM reaches the sleep itself and the run
  // ends well before the 30 s.
  auto result = run("/bin/sh", {"-c", "printf partial; exec sleep 30"}, 2.5);
  EXPECT_LT(secondsSince(start), 2.5 + 3);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.output, "partial");
  EXPECT_EQ(result.errorOutput, "/bin/sh: нет ответа за 2 с");
}

TEST(CommandExecution, CommandIgnoringTermIsKilledAfterTheGrace) {
  LanguageScope russian(AppLanguage::ru);
  auto start = Clock::now();
  // An ignored signal stays ignored across `exec`, so sleep ignores SIGTERM as well and only
  // SIGKILL ends it, at about 1.5 + 2 = 3.5 s.
  auto result =
      run("/bin/sh", {"-c", "trap '' TERM; printf started; echo err >&2; exec sleep 30"}, 1.5);
  double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 1.5 + 2);  // SIGKILL only after the 2 s of grace
  EXPECT_LT(elapsed, 1.5 + 4);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.output, "started");
  EXPECT_EQ(result.errorOutput, "/bin/sh: нет ответа за 1 с");  // standard error is not reported
  EXPECT_TRUE(noChildLeft(std::chrono::seconds(2)));
}

TEST(CommandExecution, TimeOutTextInEnglish) {
  LanguageScope english(AppLanguage::en);
  // The fraction is dropped, not rounded: 1.9 is reported as 1 and 0.3 as 0.
  EXPECT_EQ(run("/bin/sleep", {"10"}, 1.9).errorOutput, "/bin/sleep: no answer in 1 s");
  EXPECT_EQ(run("/bin/sleep", {"10"}, 0.3).errorOutput, "/bin/sleep: no answer in 0 s");
}

TEST(CommandExecution, ClosedOutputStillEndsInTheTimeLimit) {
  // Both pipes reach end-of-file at once, so the run goes on without any open stream and has to
  // check the deadline on that path too.
  EXPECT_EQ(run("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 30"}, 0.5).status, -2);
}

// A command that closes its streams and goes on is waited for to its end,
// and its status is the one it ends with.
TEST(CommandExecution, ClosedOutputWaitsForTheEndOfTheCommand) {
  // With no delay the child ends about when its streams close; with 0.3 s it outlives them, and
  // the run has to keep waiting for the exit code.
  for (const char* delay : {"0", "0.3"}) {
    SCOPED_TRACE(delay);
    EXPECT_EQ(run("/bin/sh", {"-c", std::string("exec >&- 2>&-; sleep ") + delay + "; exit 5"}, 20),
              (CommandResult{5, "", ""}));
  }
}

// With SIGCHLD ignored the kernel reaps children itself: the run still
// notices the end at once instead of waiting for the limit.
TEST(CommandExecution, ChildReapedElsewhereEndsTheRunAtOnce) {
  struct sigaction ignore {
  }, previous{};
  // The disposition belongs to the whole process, so it is put back right after the run; later
  // tests need real exit statuses.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &previous);
  auto start = Clock::now();
  auto result = run("/bin/sh", {"-c", "echo hi"}, 20);
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_LT(secondsSince(start), 5);
  // `hasEnded` counts a pid that is no longer a child as ended, and `reap` gives -1 when waitpid
  // fails.
  EXPECT_EQ(result, (CommandResult{-1, "hi\n", ""})) << "the status is lost with the reaping";
}

TEST(CommandExecution, LargeOutputOnBothStreams) {
  // Both streams are written at the same time, so reading one to its end before the other would
  // block the command on a full pipe. The request keeps the default bound, which must therefore
  // hold 3000000 bytes.
  auto result =
      run("/bin/sh", {"-c", "head -c 3000000 /dev/zero >&2 & head -c 3000000 /dev/zero; wait"}, 30);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.size(), 3000000u);
  EXPECT_EQ(result.errorOutput.size(), 3000000u);
}

TEST(CommandExecution, LargeInputReachesACommandThatWritesMeanwhile) {
  CommandExecution::Request made = request("/bin/cat", {}, 30);
  std::string input;
  // Numbered lines make a lost, repeated or swapped piece visible in the comparison, which a run
  // of equal bytes would not.
  for (int i = 0; input.size() < 2000000; ++i) input += "line " + std::to_string(i) + "\n";
  made.input = input;
  auto result = CommandExecution::run(made);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, input);
}

TEST(CommandExecution, InputToACommandThatDoesNotReadIt) {
  CommandExecution::Request made = request("/bin/sh", {"-c", "exec <&-; echo gone"}, 10);
  // The shell closes its standard input first, so most of these 4 MiB (4 << 20 bytes) never find a
  // reader; the command's own status and output must still come back.
  made.input = std::string(4 << 20, 'x');
  EXPECT_EQ(CommandExecution::run(made), (CommandResult{0, "gone\n", ""}));
}

// Output beyond the bound is read and dropped: the command is never blocked
// on a full pipe, ends with its own status, and each stream keeps its first
// bytes.
TEST(CommandExecution, KeepsAtMostTheBoundOfEachStream) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t limit;
    int status;
    std::string output;
    std::string errorOutput;
  };
  // With limit 5, "12345" meets an empty buffer and min(5, 5 - 0) = 5 bytes are kept. With limit 0
  // each read keeps nothing but still empties the pipe.
  const Case cases[] = {
      {"both streams far beyond the bound",
       "head -c 5000000 /dev/zero | tr '\\0' a >&2 & head -c 5000000 /dev/zero | tr '\\0' b; wait; "
       "exit 4",
       1000, 4, std::string(1000, 'b'), std::string(1000, 'a')},
      {"exactly the bound", "printf 12345; printf 678 >&2", 5, 0, "12345", "678"},
      {"nothing kept", "printf lost; printf lost >&2", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runShell(c.script, c.limit), (CommandResult{c.status, c.output, c.errorOutput}));
  }
}

TEST(CommandExecution, ABoundCuttingACharacterLeavesAReplacement) {
  // The character is D0 B6, so a bound of 2 keeps `a` and D0. Repair comes after the cut, which is
  // why the result, at 4 bytes, is longer than the bound.
  EXPECT_EQ(runShell("printf 'a\\320\\266'", 2).output, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace pelorin::command_execution_test
