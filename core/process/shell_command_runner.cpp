/*
 * Runs one program to its end or to a time limit and returns its status and output. The calling
 * thread spawns the child and waits for it, while two detached threads drain its output pipes, so
 * a talkative program cannot block on a full pipe. The threads store bytes in shared, locked
 * strings, which the caller reads after a bounded wait.
 */
#include "core/process/shell_command_runner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/locked_box.h"
#include "core/base/utf8.h"
#include "core/process/child_environment.h"
#include "core/process/child_wait.h"
#include "core/process/command_outcome.h"
#include "core/process/pipe_reading.h"
#include "core/process/posix_spawn.h"

namespace pelorin {

namespace {

// A process the program left behind can hold the pipes open after the program itself has ended.
// These limits keep run from waiting for it; the text collected so far is returned.
constexpr auto kReadersAfterEnd = std::chrono::seconds(5);
constexpr auto kReadersAfterTimeout = std::chrono::seconds(2);

// The two reading tasks of one run, awaited as a group.
class ReaderGroup {
 public:
  ReaderGroup() : output_(std::make_shared<LockedBox<std::string>>()), error_(std::make_shared<LockedBox<std::string>>()) {}

  // Throws std::system_error when a task cannot be started; both
  // descriptors are closed then, or owned by a running task.
  void start(std::int32_t outputReader, std::int32_t errorReader) {
    // A failed startReading has already closed the descriptor it was given, so only the other one
    // is closed here.
    try {
      startReading(outputReader, output_);
    } catch (...) {
      ::close(errorReader);
      throw;
    }
    startReading(errorReader, error_);
  }
  void waitAtMost(std::chrono::steady_clock::duration span) {
    std::unique_lock guard(state_->lock);
    state_->changed.wait_for(guard, span, [this] { return state_->running == 0; });
  }
  // A snapshot: if the reader is still running, later bytes are missing and the last character may
  // be cut.
  std::string output() const { return repairedUTF8(output_->get()); }
  std::string errorOutput() const { return repairedUTF8(error_->get()); }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
  };

  void startReading(std::int32_t reader, std::shared_ptr<LockedBox<std::string>> into) {
    {
      // Counted before the thread exists; otherwise waitAtMost could see 0 and return before a
      // reader had begun.
      std::lock_guard guard(state_->lock);
      ++state_->running;
    }
    // Captures shared pointers instead of this, since a reader may outlive the group once
    // waitAtMost gives up.
    auto task = [reader, into = std::move(into), state = state_] {
      readPipeToEnd(reader, [&](std::string_view bytes) { into->update([&](std::string& stored) { stored.append(bytes); }); });
      ::close(reader);
      {
        std::lock_guard guard(state->lock);
        --state->running;
      }
      state->changed.notify_all();
    };
    try {
      std::thread(std::move(task)).detach();
    } catch (...) {
      ::close(reader);
      // The task will not run, so its count is taken back; otherwise waitAtMost would sit out its
      // full span.
      std::lock_guard guard(state_->lock);
      --state_->running;
      throw;
    }
  }

  std::shared_ptr<LockedBox<std::string>> output_;
  std::shared_ptr<LockedBox<std::string>> error_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

ShellCommandRunner::ShellCommandRunner(std::optional<EnvironmentVariables> environment)
    : environment_(environment ? std::move(*environment) : ChildEnvironment::standard()) {}

CommandResult ShellCommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                      double timeLimitSeconds) {
  PosixSpawn::Child child;
  try {
    child = PosixSpawn::spawn(executable, arguments, environment_, /*withInput=*/false, /*mergeErrors=*/false);
  } catch (const PosixSpawn::Failure& failure) {
    return CommandOutcome::notStarted(executable, failure.description());
  }
  std::int32_t pid = child.processIdentifier;

  ReaderGroup readers;
  try {
    readers.start(child.outputReader, child.errorReader);
  } catch (const std::exception& error) {
    // Without a reading task the pipes could fill and block the program.
    ::kill(pid, SIGKILL);
    ChildWait::reap(pid);
    return CommandOutcome::notStarted(executable, error.what());
  }

  if (ChildWait::waitForEnd(pid, timeLimitSeconds)) {
    // Reaped before the wait for the readers, so the status is kept even if a pipe stays open.
    std::int32_t status = ChildWait::reap(pid);
    readers.waitAtMost(kReadersAfterEnd);
    return CommandResult{status, readers.output(), readers.errorOutput()};
  }

  auto boundedWait = [](std::int32_t id, double seconds) { return ChildWait::waitForEnd(id, seconds); };
  // A child that is confirmed ended is reaped at once; otherwise reaping is left to reapLater.
  if (ChildWait::stopOverrunning(pid, boundedWait)) {
    ChildWait::reap(pid);
  } else {
    ChildWait::reapLater(pid);
  }
  readers.waitAtMost(kReadersAfterTimeout);
  return CommandOutcome::timedOut(executable, readers.output(), timeLimitSeconds);
}

}  // namespace pelorin
