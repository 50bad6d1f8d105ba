/*
 * Keeps a conversation in lines with a child program over two pipes. The constructor starts it,
 * send writes to its input, and nextLine cuts whole lines from pending_, which keeps what was read
 * beyond them for the next call. wait reaps the child and remembers its status, and the destructor
 * kills and reaps one that has not been waited for.
 */
#include "testlab/line_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace pelorin::testlab {

// Ignores SIGPIPE for the whole process, so that writing to an ended program fails in send()
// instead of killing the test. Close-on-exec keeps the test's own pipe ends out of the child,
// which would otherwise hold its own input open and never see it end.
LineProgram::LineProgram(const std::vector<std::string>& command,
                         const std::vector<std::string>& environment,
                         const std::string& errorFile) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipes for the program");
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
  // posix_spawn takes pointers to mutable char, hence the copies; they must live until the call
  // returns.
  std::vector<std::string> argv = command;
  std::vector<char*> args;
  for (std::string& each : argv) args.push_back(each.data());
  args.push_back(nullptr);
  std::vector<std::string> envp = environment;
  std::vector<char*> env;
  for (std::string& each : envp) env.push_back(each.data());
  env.push_back(nullptr);
  // posix_spawn does not search PATH, so the first word of the command must be a path to the
  // program.
  const int spawned =
      ::posix_spawn(&pid_, argv.front().c_str(), &actions, nullptr, args.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (spawned != 0) {
    // Keeps a failed start from leaving a pid that could be signalled or waited for.
    pid_ = -1;
    throw std::runtime_error("could not start " + command.front());
  }
}

LineProgram::~LineProgram() {
  closeInput();
  // An empty status_ means the child is unreaped, so the pid cannot have passed to another
  // process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (output_ >= 0) ::close(output_);
}

bool LineProgram::send(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    // A pipe may take just part of the text, so the rest is offered again from where the last
    // write stopped.
    const ssize_t count = ::write(input_, text.data() + written, text.size() - written);
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// Looks in pending_ before the clock, so a line already read is returned even with a limit of
// zero. If one read brings "a\nb\nc", two calls return "a" and "b", and "c" waits for its line
// feed.
std::optional<std::string> LineProgram::nextLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{output_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // anew.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t count = ::read(output_, buffer, sizeof buffer);
    // At the end of the output, an unfinished last line stays in pending_ and is not returned.
    if (count <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

void LineProgram::closeInput() {
  if (input_ >= 0) ::close(input_);
  // The mark makes a second call, such as the destructor's, harmless to a descriptor number reused
  // since.
  input_ = -1;
}

std::optional<int> LineProgram::wait(std::chrono::milliseconds limit) {
  // A child can be reaped just once, so later calls answer from the stored status.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A signal counts as 128 plus its number, as in a shell: SIGKILL gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // The deadline is checked after waitpid, so even a zero limit notices a program that has
    // ended.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

}  // namespace pelorin::testlab
