#include "core/process/command_execution.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/base/thread_name.h"
#include "core/base/utf8.h"
#include "core/process/command_outcome.h"
#include "core/process/pipe_reading.h"
#include "core/process/posix_spawn.h"

namespace pelorin::CommandExecution {

namespace {

constexpr int kLongestPollMilliseconds = 100;
constexpr auto kIdleSleep = std::chrono::milliseconds(10);

// One output stream of the command: its read end and what was kept of it.
struct OutputStream {
  int reader = -1;
  std::size_t limit = 0;
  std::string bytes;

  bool isOpen() const { return reader >= 0; }
  void close() {
    if (reader >= 0) ::close(reader);
    reader = -1;
  }
  // Reads what is there without blocking, keeping at most `limit` bytes;
  // the end of the stream or a read error closes it.
  void drain(std::string& buffer) {
    while (isOpen()) {
      const ssize_t count = ::read(reader, buffer.data(), buffer.size());
      if (count > 0) {
        const std::size_t kept =
            std::min(static_cast<std::size_t>(count), limit - std::min(limit, bytes.size()));
        bytes.append(buffer.data(), kept);
      } else if (count == 0) {
        close();
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else {
        close();
      }
    }
  }
};

// Waits up to `milliseconds` for the child to end, without reaping it:
// on its process descriptor, so that the run goes on the moment it ends;
// one short sleep where the kernel has none.
void awaitEnd(std::int32_t pid, int milliseconds) {
#ifdef SYS_pidfd_open
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (descriptor >= 0) {
    pollfd end{descriptor, POLLIN, 0};
    while (::poll(&end, 1, milliseconds) < 0 && errno == EINTR) {
    }
    ::close(descriptor);
    return;
  }
#endif
  std::this_thread::sleep_for(
      std::min<std::chrono::milliseconds>(kIdleSleep, std::chrono::milliseconds(milliseconds)));
}

void makeNonBlocking(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

// Starts the thread that writes the input; without one the command reads
// end-of-file at once.
void feedInput(const std::string& input, int writer) {
  try {
    std::thread([bytes = input, writer] {
      ThreadName::set("pelorin.command-stdin");
      PosixSpawn::writeInput(bytes, writer);
    }).detach();
  } catch (const std::exception&) {
    ::close(writer);
  }
}

}  // namespace

CommandResult run(const Request& request) {
  PosixSpawn::Child child;
  try {
    child = PosixSpawn::spawn(request.executable, request.arguments, request.environment,
                              request.input.has_value(), /*mergeErrors=*/false);
  } catch (const PosixSpawn::Failure& failure) {
    return CommandOutcome::notStarted(request.executable, failure.description());
  }
  const std::int32_t pid = child.processIdentifier;
  if (request.input) feedInput(*request.input, child.inputWriter);

  OutputStream output{child.outputReader, request.outputLimitBytes, {}};
  OutputStream error{child.errorReader, request.outputLimitBytes, {}};
  makeNonBlocking(output.reader);
  makeNonBlocking(error.reader);
  std::string buffer(kPipeReadSize, '\0');
  const auto deadline = ChildWait::deadlineAfter(request.timeLimitSeconds);

  const auto finish = [&] {
    output.drain(buffer);
    error.drain(buffer);
    output.close();
    error.close();
    const std::int32_t status = ChildWait::reap(pid);
    return CommandResult{status, repairedUTF8(output.bytes), repairedUTF8(error.bytes)};
  };

  while (true) {
    pollfd descriptors[2];
    nfds_t count = 0;
    for (OutputStream* stream : {&output, &error})
      if (stream->isOpen()) descriptors[count++] = pollfd{stream->reader, POLLIN, 0};

    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) break;

    if (count > 0) {
      const auto remainingMilliseconds =
          std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
      const int wait = static_cast<int>(std::min<std::int64_t>(remainingMilliseconds,
                                                               kLongestPollMilliseconds)) +
                       1;
      ::poll(descriptors, count, wait);
      output.drain(buffer);
      error.drain(buffer);
      if (ChildWait::hasEnded(pid)) return finish();
    } else {
      // Both streams closed: the child is ending, or runs on without them.
      if (ChildWait::hasEnded(pid)) return finish();
      const auto remainingMilliseconds =
          std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
      awaitEnd(pid, static_cast<int>(
                        std::min<std::int64_t>(remainingMilliseconds, kLongestPollMilliseconds)) +
                        1);
    }
  }

  // The time limit passed.
  ChildWait::BoundedWait wait = request.exitWaiter;
  if (!wait)
    wait = [](std::int32_t id, double seconds) { return ChildWait::waitForEnd(id, seconds); };
  const bool ended = ChildWait::stopOverrunning(pid, wait);
  output.drain(buffer);
  error.drain(buffer);
  output.close();
  error.close();
  if (ended) {
    ChildWait::reap(pid);
  } else {
    ChildWait::reapLater(pid);
  }
  return CommandOutcome::timedOut(request.executable, repairedUTF8(output.bytes),
                                  request.timeLimitSeconds);
}

}  // namespace pelorin::CommandExecution
