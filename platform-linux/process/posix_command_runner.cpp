#include "platform-linux/process/posix_command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/process/child_environment.h"
#include "core/process/command_outcome.h"
#include "core/process/pipe_reading.h"
#include "core/process/posix_spawn.h"
#include "core/process/thread_name.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

constexpr int kLongestPollMilliseconds = 100;
constexpr auto kIdleSleep = std::chrono::milliseconds(10);

// One output stream of the command: its read end and what came from it.
struct Stream {
  int reader = -1;
  std::string bytes;

  bool isOpen() const { return reader >= 0; }
  void close() {
    if (reader >= 0) ::close(reader);
    reader = -1;
  }
  // Reads what is there without blocking; the end of the stream or a read
  // error closes it.
  void drain(std::string& buffer) {
    while (isOpen()) {
      ssize_t count = ::read(reader, buffer.data(), buffer.size());
      if (count > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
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

void makeNonBlocking(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

PosixCommandRunner::PosixCommandRunner(std::optional<EnvironmentVariables> environment)
    : environment_(environment ? std::move(*environment) : ChildEnvironment::standard()) {}

CommandResult PosixCommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                      double timeLimitSeconds) {
  return execute(executable, arguments, nullptr, timeLimitSeconds);
}

CommandResult PosixCommandRunner::runWithInput(const std::string& executable, const std::vector<std::string>& arguments,
                                               const std::string& input, double timeLimitSeconds) {
  return execute(executable, arguments, &input, timeLimitSeconds);
}

CommandResult PosixCommandRunner::execute(const std::string& executable, const std::vector<std::string>& arguments,
                                          const std::string* input, double timeLimitSeconds) {
  PosixSpawn::Child child;
  try {
    child = PosixSpawn::spawn(executable, arguments, environment_, input != nullptr, /*mergeErrors=*/false);
  } catch (const PosixSpawn::Failure& failure) {
    return CommandOutcome::notStarted(executable, failure.description());
  }
  const std::int32_t pid = child.processIdentifier;

  if (input != nullptr) {
    // The feeder writes while this thread reads, so a command that answers
    // before it has read all of its input cannot dead-lock the run.
    int writer = child.inputWriter;
    try {
      std::thread([bytes = *input, writer] {
        ThreadName::set("pelorin.command-stdin");
        PosixSpawn::writeInput(bytes, writer);
      }).detach();
    } catch (const std::exception&) {
      ::close(writer);  // the command reads end-of-file at once
    }
  }

  Stream output{child.outputReader, {}};
  Stream error{child.errorReader, {}};
  makeNonBlocking(output.reader);
  makeNonBlocking(error.reader);
  std::string buffer(kPipeReadSize, '\0');
  const auto deadline = ChildWait::deadlineAfter(timeLimitSeconds);

  auto text = [](const Stream& stream) { return ToolText::decodeLossy(stream.bytes); };
  auto finish = [&] {
    output.drain(buffer);
    error.drain(buffer);
    output.close();
    error.close();
    std::int32_t status = ChildWait::reap(pid);
    return CommandResult{status, text(output), text(error)};
  };

  while (true) {
    pollfd descriptors[2];
    nfds_t count = 0;
    for (Stream* stream : {&output, &error})
      if (stream->isOpen()) descriptors[count++] = pollfd{stream->reader, POLLIN, 0};

    auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) break;

    if (count > 0) {
      auto remainingMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
      int wait = static_cast<int>(std::min<std::int64_t>(remainingMilliseconds, kLongestPollMilliseconds)) + 1;
      ::poll(descriptors, count, wait);
      output.drain(buffer);
      error.drain(buffer);
      if (ChildWait::hasEnded(pid)) return finish();
    } else {
      if (ChildWait::hasEnded(pid)) return finish();
      std::this_thread::sleep_for(kIdleSleep);
    }
  }

  // The time limit passed.
  ChildWait::BoundedWait wait = exitWaiter_;
  if (!wait) wait = [](std::int32_t id, double seconds) { return ChildWait::waitForEnd(id, seconds); };
  bool ended = ChildWait::stopOverrunning(pid, wait);
  output.drain(buffer);
  error.drain(buffer);
  output.close();
  error.close();
  if (ended) {
    ChildWait::reap(pid);
  } else {
    ChildWait::reapLater(pid);
  }
  return CommandOutcome::timedOut(executable, text(output), timeLimitSeconds);
}

}  // namespace pelorin
