/*
 * Runs the launcher against real system programs and checks what a LaunchRecorder collects: output
 * lines, exit statuses and the threads they arrived on. The handlers are called on other threads,
 * so the tests wait for an exit or for a number of lines before they compare what was recorded.
 * Some cases also look at the child from outside, through /proc or the process handle. The bounds
 * in the last case depend on real time and on the order in which a shell and its background job
 * end.
 */
#include "platform-linux/process/posix_process_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/process/posix_spawn.h"
#include "core/text/language_scope.h"
#include "platform-linux/process/linux_launch_error.h"
#include "testlab/process/launch_recorder.h"

namespace pelorin::posix_process_launcher_test {
namespace {

using testlab::LaunchRecorder;
using Clock = std::chrono::steady_clock;

LaunchRequest shell(const std::string& script) {
  return LaunchRequest{"/bin/sh", {"-c", script}, {}, {}, false};
}

TEST(PosixProcessLauncher, LinesThenOneExitOnTheirThreads) {
  PosixProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // "a\r\n" loses its carriage return with the line break, the two breaks after "b" give an empty
  // line, and "c" counts as a line although no break follows it.
  launcher.launch(shell("printf 'a\\r\\nb\\n\\nc'"), recorder->lineHandler(),
                  recorder->exitHandler());
  EXPECT_EQ(recorder->waitForExit(), 0);
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"a", "b", "", "c"}));
  // All four lines had been delivered when the exit handler ran, so it may rely on having the
  // complete output.
  EXPECT_EQ(recorder->linesAtExit(), 4u);
  EXPECT_EQ(recorder->exits().size(), 1u);
  auto threads = recorder->lineThreads();
  EXPECT_TRUE(std::all_of(threads.begin(), threads.end(),
                          [](auto& name) { return name == "pelorin.process-output"; }));
  EXPECT_EQ(recorder->exitThread(), "pelorin.process-wait");
}

TEST(PosixProcessLauncher, LastLineKeepsItsCarriageReturnAndBadBytesAreReplaced) {
  PosixProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // The byte 0xFF (octal 377) cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The
  // carriage return after "x" stays because no line feed follows to make it part of a line break.
  launcher.launch(shell("printf 'bad \\377\\nx\\r'"), recorder->lineHandler(),
                  recorder->exitHandler());
  recorder->waitForExit();
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"bad \xEF\xBF\xBD", "x\r"}));
}

TEST(PosixProcessLauncher, MissingProgramThrowsTheLocalisedText) {
  PosixProcessLauncher launcher;
  auto before = PosixSpawn::openDescriptors();
  auto recorder = LaunchRecorder::make();
  // The input is set so that the failing start also covers the descriptors needed to feed a child.
  LaunchRequest request{"/nonexistent/openfortivpn", {}, {}, std::string("input"), false};
  {
    // The text is built while launch runs, so the scope must surround the call. The same request
    // then gives another word order in English.
    LanguageScope russian(AppLanguage::ru);
    try {
      launcher.launch(request, recorder->lineHandler(), recorder->exitHandler());
      FAIL() << "launch did not throw";
    } catch (const LinuxLaunchError& error) {
      EXPECT_EQ(error.description(),
                "не запустился /nonexistent/openfortivpn: No such file or directory");
    }
  }
  {
    LanguageScope english(AppLanguage::en);
    try {
      launcher.launch(request, recorder->lineHandler(), recorder->exitHandler());
      FAIL() << "launch did not throw";
    } catch (const LinuxLaunchError& error) {
      EXPECT_EQ(error.description(),
                "/nonexistent/openfortivpn did not start: No such file or directory");
    }
  }
  EXPECT_EQ(PosixSpawn::openDescriptors(), before);
  // A failed start is reported by the exception alone: no exit call may follow it.
  EXPECT_EQ(recorder->waitForExit(std::chrono::milliseconds(200)), std::nullopt);
}

TEST(PosixProcessLauncher, ChildSeesTheStandardDescriptorsOnly) {
  PosixProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  auto process = launcher.launch(LaunchRequest{"/bin/sleep", {"10"}, {}, {}, false},
                                 recorder->lineHandler(), recorder->exitHandler());
  std::string fdDirectory = "/proc/" + std::to_string(process->processIdentifier()) + "/fd";
  std::vector<std::string> names;
  // A starting program briefly holds other descriptors, such as those of libraries being loaded,
  // so the list is read up to 200 times, 10 ms apart, until three remain.
  for (int attempt = 0; attempt < 200; ++attempt) {
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(fdDirectory))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2"}));
  // The request carries no input, so the child reads from /dev/null. Equal link targets for 1 and
  // 2 show that both outputs go into one stream.
  EXPECT_EQ(std::filesystem::read_symlink(fdDirectory + "/0"), "/dev/null");
  EXPECT_EQ(std::filesystem::read_symlink(fdDirectory + "/1"),
            std::filesystem::read_symlink(fdDirectory + "/2"));
  process->kill();
  // A death by signal reaches the exit handler as the signal's number, here 9 for SIGKILL.
  EXPECT_EQ(recorder->waitForExit(), 9);
}

TEST(PosixProcessLauncher, EnvironmentIsStandardWithTheRequestWinning) {
  PosixProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // env prints the environment it received, so the comparison also fails if a variable of the test
  // process slips through. LANG and EXTRA come from the request. Sorting makes the order
  // irrelevant.
  launcher.launch(
      LaunchRequest{"/usr/bin/env", {}, {{"LANG", "en_US.UTF-8"}, {"EXTRA", "1"}}, {}, false},
      recorder->lineHandler(), recorder->exitHandler());
  recorder->waitForExit();
  auto lines = recorder->lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"EXTRA=1", "LANG=en_US.UTF-8", "LC_ALL=C",
                                             "PATH=/usr/bin:/bin:/usr/sbin:/sbin"}));
}

TEST(PosixProcessLauncher, InputIsWrittenWholeAndClosedEvenWhenAskedToKeepIt) {
  PosixProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // cat ends only at the end of its input, so status 0 proves that the input was closed although
  // the request's last field is true.
  launcher.launch(LaunchRequest{"/bin/cat", {}, {}, std::string("secret\n"), true},
                  recorder->lineHandler(), recorder->exitHandler());
  EXPECT_EQ(recorder->waitForExit(), 0);
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"secret"}));
}

TEST(PosixProcessLauncher, InputToAnEndedChildDoesNotKillTheCaller) {
  PosixProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // 4 << 20 is 4,194,304 bytes, far more than a pipe holds by default, and /bin/true reads none of
  // it. The write therefore meets a closed pipe, where an unhandled SIGPIPE would end the test
  // process.
  launcher.launch(LaunchRequest{"/bin/true", {}, {}, std::string(4 << 20, 'x'), false},
                  recorder->lineHandler(), recorder->exitHandler());
  EXPECT_EQ(recorder->waitForExit(), 0);
}

TEST(PosixProcessLauncher, SignalsOnlyWhileRunning) {
  PosixProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // exec makes sleep take the shell's place under the same process identifier, so the signal
  // reaches sleep itself.
  auto process =
      launcher.launch(shell("exec sleep 30"), recorder->lineHandler(), recorder->exitHandler());
  std::int32_t pid = process->processIdentifier();
  EXPECT_TRUE(process->isRunning());
  process->terminate();
  EXPECT_EQ(recorder->waitForExit(), 15);
  EXPECT_FALSE(process->isRunning());
  // Once the child is reaped its number may belong to another process, so these calls must do
  // nothing. The handle still reports the old identifier, and no second exit call comes.
  process->terminate();
  process->kill();
  EXPECT_EQ(process->processIdentifier(), pid);
  EXPECT_EQ(recorder->exits().size(), 1u);
}

// A descendant that keeps the output open: the child's end is known at once,
// the exit call comes 2 s after the reaping, and later lines still arrive.
TEST(PosixProcessLauncher, DescendantHoldingTheOutputDelaysTheExitCallTwoSeconds) {
  PosixProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  auto start = Clock::now();
  // The background subshell inherits the output and holds it for 3 s, while the shell prints
  // "first" and ends at once. Expected order: "first", the child's end, the exit call at about 2
  // s, "late" at about 3 s.
  auto process = launcher.launch(shell("(sleep 3; echo late) & echo first"),
                                 recorder->lineHandler(), recorder->exitHandler());
  ASSERT_TRUE(recorder->waitForLines(1));
  // Waits about 1 s at most, which leaves time to check that the exit call is still pending.
  for (int i = 0; i < 100 && process->isRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process->isRunning());
  EXPECT_TRUE(recorder->exits().empty()) << "no exit call before the 2 s";
  EXPECT_EQ(recorder->waitForExit(), 0);
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // The lower bound leaves a little slack under 2 s. The upper one stays below 3 s, when the
  // output closes, so the exit call must have come from the time limit.
  EXPECT_GE(elapsed, 1.9);
  EXPECT_LT(elapsed, 2.9);
  EXPECT_TRUE(recorder->waitForLines(2, std::chrono::seconds(5)));
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"first", "late"}));
  EXPECT_EQ(recorder->linesAtExit(), 1u);
}

}  // namespace
}  // namespace pelorin::posix_process_launcher_test
