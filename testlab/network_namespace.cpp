/*
 * Creates, uses and removes the tests' network namespaces by running the `ip` tool. The name
 * carries the ownership: freshName puts this program's pid into it, and sweepStale reads the pid
 * back through ownerOf to see whether the owner is gone. Removal has a single path,
 * removeNamespace, shared by the destructor, a constructor that fails halfway and the sweep.
 * Programs enter a namespace through an `ip netns exec` argv, while code of this process enters
 * with setns on a short-lived thread; socket() builds on the latter.
 */
#include "testlab/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testlab/requirements.h"

namespace pelorin::testlab {

namespace {

constexpr const char* kPrefix = "pel-";
constexpr const char* kNamespaceFolder = "/var/run/netns";
// Per-namespace files of `ip netns exec` (resolv.conf) and the lab script's state.
constexpr const char* kNamespaceConfigFolder = "/etc/netns";
constexpr const char* kLabStateFolder = "/run/pelorin-lab";

std::atomic<int> namespaceCounter{0};
std::once_flag sweepOnce;

// The pid part of a namespace name "pel-<pid>-<n>", or -1.
pid_t ownerOf(const std::string& name) {
  // A name such as "pel-4321-2-client" leaves "4321-2-client", whose first dash ends the pid, so
  // 4321 comes back whatever suffix follows.
  if (name.rfind(kPrefix, 0) != 0) return -1;
  const std::string rest = name.substr(std::strlen(kPrefix));
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0) return -1;
  pid_t pid = 0;
  for (char c : rest.substr(0, dash)) {
    // The bound is checked before the multiplication: pid is at most 100,000,000 here and so at
    // most 1,000,000,009 after the step, which fits a 32-bit pid_t.
    if (c < '0' || c > '9' || pid > 100'000'000) return -1;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool processExists(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the pid exists. EPERM means it exists under
  // another user, so its namespace must stay.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Stops every process still inside the namespace. Only "pel-" namespaces
// come here, and everything in them was started by our tests.
void stopProcessesIn(const std::string& name) {
  const ProgramResult pids = runProgram({"ip", "netns", "pids", name}, 10);
  if (!pids.ok()) return;
  std::istringstream lines(pids.output);
  pid_t pid = 0;
  while (lines >> pid) {
    // For kill, 0 and negative numbers mean process groups and 1 is init, so they are left out, as
    // is this test program itself.
    if (pid > 1 && pid != ::getpid()) ::kill(pid, SIGKILL);
  }
}

void removeNamespace(const std::string& name) {
  // This comes first because `ip netns pids` needs the name, and because a process left inside
  // would keep the kernel's namespace alive after its name is deleted.
  stopProcessesIn(name);
  runProgram({"ip", "netns", "delete", name}, 10);
  std::error_code ignored;
  std::filesystem::remove_all(std::string(kNamespaceConfigFolder) + "/" + name, ignored);
}

}  // namespace

void NetworkNamespace::sweepStale() {
  const auto stale = [](const std::string& name) {
    const pid_t owner = ownerOf(name);
    return owner > 0 && owner != ::getpid() && !processExists(owner);
  };
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kNamespaceFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (stale(name)) removeNamespace(name);
  }
  // The second pass finds folders whose namespace is already gone and which the first loop
  // therefore could not see.
  for (const char* folder : {kNamespaceConfigFolder, kLabStateFolder}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (stale(entry.path().filename().string())) std::filesystem::remove_all(entry.path(), error);
    }
  }
}

std::string NetworkNamespace::freshName() {
  if (!haveRoot()) throw std::runtime_error("network namespaces need root");
  // Where the lab's namespaces cannot be used (a chroot into a plain
  // folder), the test that asks for one skips and says why.
  if (const auto missing = labShortfall()) endTestFor(*missing);
  std::call_once(sweepOnce, sweepStale);
  return std::string(kPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(++namespaceCounter);
}

NetworkNamespace::NetworkNamespace(std::string existingName) : name_(std::move(existingName)) {
  if (!std::filesystem::exists(std::string(kNamespaceFolder) + "/" + name_))
    throw std::runtime_error("no network namespace " + name_);
}

NetworkNamespace::NetworkNamespace() {
  name_ = freshName();
  runOrThrow({"ip", "netns", "add", name_});
  // A constructor that throws gets no destructor call, so the namespace added above has to be
  // removed here.
  try {
    runOrThrow({"ip", "-n", name_, "link", "set", "lo", "up"});
  } catch (...) {
    removeNamespace(name_);
    throw;
  }
}

NetworkNamespace::~NetworkNamespace() {
  removeNamespace(name_);
}

std::vector<std::string> NetworkNamespace::wrap(const std::vector<std::string>& argv) const {
  std::vector<std::string> wrapped{"ip", "netns", "exec", name_};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

ProgramResult NetworkNamespace::exec(const std::vector<std::string>& argv,
                                     double timeLimitSeconds) const {
  return runProgram(wrap(argv), timeLimitSeconds);
}

std::string NetworkNamespace::execOrThrow(const std::vector<std::string>& argv,
                                          double timeLimitSeconds) const {
  return runOrThrow(wrap(argv), timeLimitSeconds);
}

void NetworkNamespace::run(const std::function<void()>& work) const {
  std::exception_ptr failure;
  // setns moves only the calling thread, so the caller stays in its own namespace and the change
  // ends with this thread.
  std::thread worker([&] {
    try {
      FileDescriptor handle(
          ::open((std::string(kNamespaceFolder) + "/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
      if (!handle) throw std::runtime_error("cannot open namespace " + name_);
      if (::setns(handle.get(), CLONE_NEWNET) != 0) {
        throw std::runtime_error("setns " + name_ + ": " + std::strerror(errno));
      }
      work();
    } catch (...) {
      // An exception that left the thread function would terminate the program. It is kept here
      // and rethrown after the join, which also makes reading it free of a race.
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

FileDescriptor NetworkNamespace::socket(int domain, int type, int protocol) const {
  FileDescriptor result;
  run([&] {
    result.reset(::socket(domain, type | SOCK_CLOEXEC, protocol));
    if (!result) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  });
  return result;
}

}  // namespace pelorin::testlab
