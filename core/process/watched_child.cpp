/*
 * Spawns a child and serves it with two detached threads, one reading its output and one waiting
 * for its end. They meet in a ThreadsShared object: the reader waits there until both threads
 * exist, and the waiter waits there for the last line before it reports the exit. The running
 * flag, kept under its own lock, decides whether a signal may still be sent. On the waiting thread
 * the order is fixed: see the end, clear the flag, reap, wait for output, call the exit handler.
 */
#include "core/process/watched_child.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/base/thread_name.h"
#include "core/process/child_environment.h"
#include "core/process/child_wait.h"
#include "core/process/output_line_splitter.h"
#include "core/process/pipe_reading.h"
#include "core/process/posix_spawn.h"

namespace pelorin {

namespace {

// The limit matters when a grandchild inherits the output pipe and keeps it open after the child
// has ended: the reader then sees no end, yet the exit must still be reported. Lines read later
// can arrive after the exit handler.
constexpr auto kLastLineWait = std::chrono::seconds(2);

// What the two threads of one child share: a gate that lets the output
// reader start once both threads exist, and the reader's "last line
// delivered" mark.
struct ThreadsShared {
  std::mutex lock;
  std::condition_variable changed;
  enum class Start { pending, go, abandon } start = Start::pending;
  bool outputDone = false;

  void open(Start decision) {
    {
      std::lock_guard guard(lock);
      start = decision;
    }
    changed.notify_all();
  }
  bool mayStart() {
    std::unique_lock guard(lock);
    // The predicate covers a decision made before this thread began to wait, as well as spurious
    // wake-ups.
    changed.wait(guard, [this] { return start != Start::pending; });
    return start == Start::go;
  }
  void markOutputDone() {
    {
      std::lock_guard guard(lock);
      outputDone = true;
    }
    changed.notify_all();
  }
  void waitForOutputAtMost(std::chrono::steady_clock::duration span) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, span, [this] { return outputDone; });
  }
};

void readOutput(std::int32_t reader, const OutputLineHandler& onLine) {
  OutputLineSplitter splitter;
  readPipeToEnd(reader, [&](std::string_view bytes) {
    // One chunk may complete several lines or none; an unfinished tail stays in the splitter for
    // the next chunk.
    for (const auto& line : splitter.append(bytes)) onLine(line);
  });
  // Text after the last line feed comes out only here, so output "a\nc" still delivers "c".
  if (auto last = splitter.finish()) onLine(*last);
  ::close(reader);
}

}  // namespace

bool WatchedChild::isRunning() const {
  std::lock_guard guard(lock_);
  return running_;
}

void WatchedChild::terminate() {
  signal(SIGTERM);
}

void WatchedChild::kill() {
  signal(SIGKILL);
}

void WatchedChild::signal(int number) {
  std::lock_guard guard(lock_);
  // The lock is held across both the check and the kill. markEnded needs the same lock and runs
  // before the reaping, so the pid still belongs to this child when the signal goes out.
  if (running_) ::kill(processIdentifier_, number);
}

void WatchedChild::markEnded() {
  std::lock_guard guard(lock_);
  running_ = false;
}

void WatchedChild::watch(std::shared_ptr<WatchedChild> child, std::int32_t outputReader,
                         OutputLineHandler onLine, ExitHandler onExit) {
  auto shared = std::make_shared<ThreadsShared>();
  try {
    // Both threads hold the shared state by shared pointer, since they are detached and either may
    // finish last. From here on the reader thread owns the descriptor and closes it on both of its
    // paths.
    std::thread([outputReader, onLine = std::move(onLine), shared] {
      ThreadName::set("pelorin.process-output");
      if (shared->mayStart()) {
        readOutput(outputReader, onLine);
      } else {
        ::close(outputReader);
      }
      shared->markOutputDone();
    }).detach();
  } catch (...) {
    ::close(outputReader);
    throw;
  }
  try {
    std::thread([child = std::move(child), onExit = std::move(onExit), shared] {
      ThreadName::set("pelorin.process-wait");
      std::int32_t pid = child->processIdentifier();
      ChildWait::waitForEnd(pid);
      // This must come before the reaping: once reaped, the pid can be given to another process,
      // and a late terminate or kill would hit that one.
      child->markEnded();
      std::int32_t status = ChildWait::reap(pid);
      shared->waitForOutputAtMost(kLastLineWait);
      onExit(status);
    }).detach();
  } catch (...) {
    // The reader already exists and is blocked at the gate; this lets it close the descriptor and
    // finish without ever calling the line handler.
    shared->open(ThreadsShared::Start::abandon);
    throw;
  }
  shared->open(ThreadsShared::Start::go);
}

WatchedChild::Started WatchedChild::start(const LaunchRequest& request, OutputLineHandler onLine,
                                          ExitHandler onExit) {
  // This stands outside the try block: if spawning itself fails there is no child to clean up, and
  // the exception passes straight to the caller.
  PosixSpawn::Child spawned = PosixSpawn::spawn(
      request.executable, request.arguments, ChildEnvironment::merging(request.environment),
      request.standardInput.has_value(), /*mergeErrors=*/true);
  auto child = std::make_shared<WatchedChild>(spawned.processIdentifier);
  try {
    // The reader runs before the caller writes any input, so a child that
    // writes before it has read all of its input cannot dead-lock the write.
    watch(child, spawned.outputReader, std::move(onLine), std::move(onExit));
  } catch (const std::exception& error) {
    if (spawned.inputWriter >= 0) ::close(spawned.inputWriter);
    ::kill(spawned.processIdentifier, SIGKILL);
    // No waiting thread exists after a failed watch, so the killed child would stay a zombie
    // unless it is reaped here.
    ChildWait::reap(spawned.processIdentifier);
    throw PosixSpawn::Failure(error.what());
  }
  return Started{std::move(child), spawned.inputWriter};
}

}  // namespace pelorin
