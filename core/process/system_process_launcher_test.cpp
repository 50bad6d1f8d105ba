/*
 * Runs real system programs through SystemProcessLauncher and checks what the handlers receive. A
 * LaunchRecorder supplies both handlers, collects lines and exits from the launcher's threads, and
 * lets the test thread wait for them. Cases cover line order, launch errors, environment, both
 * ways of treating input, and signals.
 */
#include "core/process/system_process_launcher.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <thread>

#include "testlab/process/launch_recorder.h"

namespace pelorin::system_process_launcher_test {
namespace {

using testlab::LaunchRecorder;

LaunchRequest shell(const std::string& script) {
  // The empty braces after the arguments mean no extra variables and no standard input, so no
  // input pipe is requested.
  return LaunchRequest{"/bin/sh", {"-c", script}, {}, {}, false};
}

TEST(SystemProcessLauncher, LinesThenOneExit) {
  SystemProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // The doubled backslashes leave the escapes for printf to expand. The child writes a, CR LF, b,
  // LF, LF, c: the CR is dropped, the empty line is kept, and the unfinished "c" is delivered when
  // the output ends.
  auto process = launcher.launch(shell("printf 'a\\r\\nb\\n\\nc'"), recorder->lineHandler(),
                                 recorder->exitHandler());
  EXPECT_EQ(recorder->waitForExit(), 0);
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(recorder->linesAtExit(), 4u) << "the exit handler comes after the last line";
  EXPECT_EQ(recorder->exits().size(), 1u);
  auto threads = recorder->lineThreads();
  EXPECT_TRUE(std::all_of(threads.begin(), threads.end(),
                          [](auto& name) { return name == "pelorin.process-output"; }));
  EXPECT_FALSE(process->isRunning());
}

TEST(SystemProcessLauncher, OutputAndErrorsMergedInOrder) {
  SystemProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // The returned process is dropped at once; the lines and the exit still arrive because the
  // waiting thread holds its own reference to the child.
  launcher.launch(shell("echo 1; echo 2 >&2; echo 3"), recorder->lineHandler(),
                  recorder->exitHandler());
  EXPECT_EQ(recorder->waitForExit(), 0);
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(SystemProcessLauncher, MissingProgramThrowsAndCallsNothing) {
  SystemProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  try {
    launcher.launch(LaunchRequest{"/nonexistent/vpn", {}, {}, {}, false}, recorder->lineHandler(),
                    recorder->exitHandler());
    FAIL() << "launch did not throw";
  } catch (const LaunchError& error) {
    EXPECT_EQ(error.description(), "/nonexistent/vpn: No such file or directory");
  }
  // Nothing can signal that a call did not happen, so the test allows 300 ms in which an exit
  // would have shown up.
  EXPECT_EQ(recorder->waitForExit(std::chrono::milliseconds(300)), std::nullopt);
}

TEST(SystemProcessLauncher, EnvironmentIsTheStandardOneWithTheRequestsOnTop) {
  SystemProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  launcher.launch(
      LaunchRequest{"/usr/bin/env", {}, {{"PATH", "/custom"}, {"EXTRA", "1"}}, {}, false},
      recorder->lineHandler(), recorder->exitHandler());
  recorder->waitForExit();
  auto lines = recorder->lines();
  // The order in which env prints its variables is not part of the contract, so the lines are
  // sorted before comparing.
  std::sort(lines.begin(), lines.end());
  // PATH shows a request variable replacing a standard one, EXTRA shows one being added, and the
  // two locale variables come from the standard environment.
  EXPECT_EQ(lines, (std::vector<std::string>{"EXTRA=1", "LANG=C", "LC_ALL=C", "PATH=/custom"}));
}

TEST(SystemProcessLauncher, InputIsClosedAfterWriting) {
  SystemProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  launcher.launch(LaunchRequest{"/bin/cat", {}, {}, std::string("one\ntwo\n"), false},
                  recorder->lineHandler(), recorder->exitHandler());
  // cat ends only at end of input, so an exit within the wait proves that the write end was
  // closed.
  EXPECT_EQ(recorder->waitForExit(), 0);
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"one", "two"}));
}

TEST(SystemProcessLauncher, StopsOnInputCloseKeepsTheInputOpenUntilTerminate) {
  SystemProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  auto process = launcher.launch(LaunchRequest{"/bin/cat", {}, {}, std::string("hello\n"), true},
                                 recorder->lineHandler(), recorder->exitHandler());
  // The echoed line proves that cat is up and has read its input; only then does the following
  // silence show that the input is still open.
  ASSERT_TRUE(recorder->waitForLines(1));
  EXPECT_EQ(recorder->waitForExit(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_TRUE(process->isRunning());
  process->terminate();  // closes the input: cat ends by itself, not by a signal
  // A child ended by SIGTERM would report 15, as in KillAndTerminate, so 0 proves that closing the
  // input was enough.
  EXPECT_EQ(recorder->waitForExit(), 0);
}

TEST(SystemProcessLauncher, InputToAnEndedChildDoesNotHurtTheCaller) {
  SystemProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // 4 << 20 is 4 MiB, far more than a pipe normally holds, and the child never reads it. The write
  // must therefore meet a closed pipe, and this must neither kill the test process by SIGPIPE nor
  // make launch throw.
  launcher.launch(LaunchRequest{"/bin/true", {}, {}, std::string(4 << 20, 'x'), false},
                  recorder->lineHandler(), recorder->exitHandler());
  EXPECT_EQ(recorder->waitForExit(), 0);
}

TEST(SystemProcessLauncher, KillAndTerminate) {
  SystemProcessLauncher launcher;
  auto recorder = LaunchRecorder::make();
  // With exec, sleep takes over the shell's pid and receives the signal itself. Otherwise the
  // shell could die alone and leave sleep holding the output pipe open.
  auto process =
      launcher.launch(shell("exec sleep 30"), recorder->lineHandler(), recorder->exitHandler());
  std::int32_t pid = process->processIdentifier();
  EXPECT_GT(pid, 0);
  process->kill();
  // Death by a signal is reported as the bare signal number, 9 for SIGKILL, not in the shell's 128
  // + 9 form.
  EXPECT_EQ(recorder->waitForExit(), 9);
  EXPECT_FALSE(process->isRunning());
  process->terminate();  // nothing: the child has ended
  process->kill();
  EXPECT_EQ(process->processIdentifier(), pid);

  auto second = LaunchRecorder::make();
  auto terminated =
      launcher.launch(shell("exec sleep 30"), second->lineHandler(), second->exitHandler());
  terminated->terminate();
  EXPECT_EQ(second->waitForExit(), 15);
}

}  // namespace
}  // namespace pelorin::system_process_launcher_test
