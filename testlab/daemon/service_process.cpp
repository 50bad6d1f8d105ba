/*
 * Runs programs as child processes for tests and observes them from outside, through datagrams on
 * a Unix socket, an output file, an exit status and text dumps of a namespace's network. A
 * ProgramRun spawns its child in the constructor; signal() and wait() use the pid until wait() has
 * reaped the child and stored its status, after which signal() does nothing. The destructor first
 * ends a child not yet reaped and then searches its output for the engine's refusal text.
 */
#include "testlab/daemon/service_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/engine/session_moves.h"
#include "core/socket/sockets.h"

extern char** environ;

namespace pelorin::testlab {

NotifyListener::NotifyListener(std::string path) : path_(std::move(path)) {
  socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const auto address = Sockets::unixAddress(path_);
  if (!address ||
      ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    throw std::runtime_error("bind " + path_);
  }
}

// Takes one datagram a call. A notice longer than the buffer is cut to 4096 bytes, and an empty
// one comes back as an empty string, not as none.
std::optional<std::string> NotifyListener::next(double seconds) {
  if (!Sockets::waitReadable(socket_.get(), seconds)) return std::nullopt;
  char buffer[4096];
  const ssize_t received = ::recv(socket_.get(), buffer, sizeof buffer, 0);
  if (received < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(received));
}

ProgramRun::ProgramRun(const std::vector<std::string>& argv, std::string outputPath,
                       const std::vector<std::string>& extraEnvironment)
    : outputPath_(std::move(outputPath)) {
  // The extra variables go ahead of the inherited ones because getenv usually returns the first
  // match: an extra "A=1" wins over an inherited "A=2".
  std::vector<std::string> environment = extraEnvironment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // These pointers reach into the strings of `environment`, so it must be complete before they are
  // gathered; growing it later could move the strings.
  std::vector<char*> variables;
  for (const auto& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
  variables.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Must follow the open above: standard error becomes a copy of descriptor 1, so both streams
  // share one file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int failed =
      ::posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  // A throw here means the destructor never runs, so its kill is not reached with a pid that was
  // never set.
  if (failed != 0) throw std::runtime_error("spawn " + argv.at(0));
}

ProgramRun::~ProgramRun() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string text = output();
  if (text.find(SessionMoves::refusal) != std::string::npos)
    ADD_FAILURE() << "a session of " << outputPath_
                  << " made a move its life cycle does not allow:\n"
                  << text;
}

void ProgramRun::signal(int number) const {
  if (!status_) ::kill(pid_, number);
}

std::optional<int> ProgramRun::wait(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_ && std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // Exit code 3 is stored as 3, an end by SIGKILL as -9. Once stored, the status also answers
      // later calls without another waitpid.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string ProgramRun::output() const {
  std::ifstream file(outputPath_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string networkDump(const NetworkNamespace& space) {
  std::string dump;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"ip", "-4", "route", "show", "table", "all"},
        std::vector<std::string>{"ip", "-6", "route", "show", "table", "all"},
        std::vector<std::string>{"ip", "rule", "show"},
        std::vector<std::string>{"ip", "-o", "link", "show"},
        std::vector<std::string>{"sysctl", "net.ipv6.conf.all.disable_ipv6"}}) {
    // `ip link` names the namespace of a veth's peer and says "Error: Peer
    // netns reference is invalid." when another test removes a namespace
    // meanwhile; that line says nothing about this namespace.
    std::istringstream lines(space.execOrThrow(command));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("Error: Peer netns reference is invalid")) dump += line + '\n';
    }
  }
  return dump;
}

}  // namespace pelorin::testlab
