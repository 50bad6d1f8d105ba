/*
 * Runs child programs to their end or in the background and collects what they leave. Both ways
 * start the child through spawn, which gives it default signal settings and puts its output on a
 * descriptor the caller chose. A foreground run reads a pipe until end of file or the time limit
 * and then reaps the child; a background one writes to a file and is reaped by isRunning or stop.
 * Signals go to a pid just while it is unreaped, so it cannot have passed to another process.
 * Shell commands go through popen instead.
 */
#include "testlab/lab_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "core/base/file_descriptor.h"
#include "testlab/wait_until.h"

extern char** environ;

namespace pelorin::testlab {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into argv's own strings, so argv must outlive the result unchanged. The
// closing null marks the end of the list for exec.
std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Folds a wait status into one number: exit 3 gives 3, death by SIGKILL gives -9, so a signal
// cannot be mistaken for an exit code.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return -WTERMSIG(waitStatus);
  return -1;
}

// Spawns argv with standard input from /dev/null and standard output and
// error on `outputFd`. Returns the pid, or -1 with errno set.
pid_t spawn(const std::vector<std::string>& argv, int outputFd) {
  // With no arguments, pointers[0] below would be the closing null.
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Both streams share one descriptor, so their text is merged in the order written. The copies
  // dup2 makes lack close-on-exec and survive into the program.
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Children start with default signal handling and an empty signal mask.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The signal set and the mask take effect just through these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  auto pointers = argumentPointers(argv);
  pid_t pid = -1;
  const int error =
      posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error instead of promising errno, so it is stored there for the
  // caller.
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& argument : argv) {
    if (!text.empty()) text += ' ';
    text += argument;
  }
  return text;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, double timeLimitSeconds) {
  int pipeFds[2];
  // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a stray write
  // end would hold back end of file.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {127, "pipe failed"};
  FileDescriptor readEnd(pipeFds[0]);
  FileDescriptor writeEnd(pipeFds[1]);
  const pid_t pid = spawn(argv, writeEnd.get());
  // The child has its own copies by now; with this one open, the reads below would never meet end
  // of file.
  writeEnd.reset();
  if (pid < 0) return {127, "cannot start " + joined(argv)};

  ProgramResult result;
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeLimitSeconds);
  bool killed = false;
  char chunk[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Kills once at the limit, then reads on for output already in the pipe. The child is
    // unreaped, so the pid is still its own.
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd entry{readEnd.get(), POLLIN, 0};
    // A descendant may hold the pipe open after the kill, so one quiet second then ends the
    // reading.
    const int ready = ::poll(&entry, 1, killed ? 1000 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (killed) break;
      continue;
    }
    const ssize_t count = ::read(readEnd.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    result.output.append(chunk, static_cast<std::size_t>(count));
  }
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  result.status = statusOf(waitStatus);
  return result;
}

std::string runOrThrow(const std::vector<std::string>& argv, double timeLimitSeconds) {
  ProgramResult result = runProgram(argv, timeLimitSeconds);
  if (!result.ok()) {
    throw std::runtime_error(joined(argv) + " failed with status " + std::to_string(result.status) +
                             ": " + result.output);
  }
  // A member is not moved implicitly on return, so this saves a copy of the output.
  return std::move(result.output);
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::string& outputPath) {
  FileDescriptor output(
      ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!output) throw std::runtime_error("cannot open " + outputPath);
  pid_ = spawn(argv, output.get());
  if (pid_ < 0) throw std::runtime_error("cannot start " + joined(argv));
  // From here on there is a child for stop() to end and reap.
  reaped_ = false;
}

// The source is left with no pid and marked reaped, so its destructor signals nothing.
BackgroundProgram::BackgroundProgram(BackgroundProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, true)) {}

BackgroundProgram& BackgroundProgram::operator=(BackgroundProgram&& other) noexcept {
  if (this != &other) {
    // The program held so far must end first, or its pid would be lost unreaped.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

bool BackgroundProgram::isRunning() {
  if (reaped_) return false;
  int waitStatus = 0;
  // WNOHANG gives 0 while the program runs; its pid comes back once, when it has ended and is
  // reaped by this call.
  if (::waitpid(pid_, &waitStatus, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void BackgroundProgram::stop(double graceSeconds) {
  if (!isRunning()) return;
  ::kill(pid_, SIGTERM);
  // The condition itself reaps the program, so a quick exit cuts the grace time short.
  waitUntil([this] { return !isRunning(); }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::duration<double>(graceSeconds)));
  if (isRunning()) {
    ::kill(pid_, SIGKILL);
    int waitStatus = 0;
    while (::waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

std::optional<std::string> shellOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  std::array<char, 256> buffer{};
  while (std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), count);
  // pclose gives the wait status, so a non-zero exit and a signal both discard the output.
  if (::pclose(pipe) != 0) return std::nullopt;
  return output;
}

}  // namespace pelorin::testlab
