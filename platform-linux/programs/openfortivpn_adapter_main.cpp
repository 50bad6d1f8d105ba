// The product's openfortivpn: runs the system's openfortivpn with the
// daemon's command line, carrying out the options the installed version
// lacks (see platform-linux/forti/openfortivpn_adapter.h). It stays the
// parent of openfortivpn for the whole run, forwards SIGTERM, SIGINT and
// SIGHUP to it, takes it down when killed itself, and ends with its status.
// Runs as root; writes only into a tmpfs of its private mount namespace.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform-linux/forti/openfortivpn_adapter.h"
#include "platform-linux/network/system_programs.h"

#ifndef PELORIN_ADAPTER_PIN_DIRECTORY
#define PELORIN_ADAPTER_PIN_DIRECTORY "/usr/lib/pelorin/pin"
#endif

namespace {

using namespace pelorin;

// The program it starts: the system's openfortivpn, or the test build's.
#ifdef PELORIN_ADAPTER_TARGET
const std::string kTarget = PELORIN_ADAPTER_TARGET;
#else
const std::string kTarget = systemProgramPath("openfortivpn");
#endif
constexpr const char* kPinDirectory = PELORIN_ADAPTER_PIN_DIRECTORY;

volatile sig_atomic_t child = 0;

// One write per line, so that our lines never wait in a buffer.
void say(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(1, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void forward(int signo) {
  const pid_t target = child;
  if (target > 0) ::kill(target, signo);
}

// In a forked child: dies with the adapter, default signals, then the target.
[[noreturn]] void becomeTarget(pid_t adapter, const std::vector<std::string>& arguments) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != adapter) ::_exit(1);
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE}) ::signal(signo, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> argv;
  std::string name = "openfortivpn";
  argv.push_back(name.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(kTarget.c_str(), argv.data());
  say(std::string("ERROR:  ") + kTarget + ": " + std::strerror(errno) + ".");
  ::_exit(1);
}

// `target --help`, at most 64 KiB within 5 s; empty when it fails.
std::string probeHelp() {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  const pid_t adapter = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    return {};
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(pipe[1], 1);
    ::dup2(pipe[1], 2);
    becomeTarget(adapter, {"--help"});
  }
  ::close(pipe[1]);
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[4096];
  while (text.size() < 65536) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poller{pipe[0], POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe[0]);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return text;
}

// A new file in the tmpfs: 0644, never over an existing one.
bool writeNewFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

bool bindOver(const std::string& source, const std::string& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  // Read-only where the source mount allows it; a refusal changes nothing.
  ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
  return true;
}

[[noreturn]] void pinFailed(const std::string& step) {
  say("ERROR:  Could not pin the gateway address (" + step + ": " + std::strerror(errno) + ").");
  ::_exit(1);
}

void warnNoAcceptRemote() {
  say("WARN:   Installed openfortivpn has no --pppd-accept-remote; pppd 2.5 or later may refuse "
      "the gateway's "
      "address.");
}

// The private namespace: the pin and pppd's option, as the plan needs them.
void preparePrivateNamespace(const OpenFortiVPNAdapter::Plan& plan) {
  bool ppp = plan.pppOption;
  if (!plan.pin && !ppp) return;
  const auto stepFailed = [&](const std::string& step) {
    if (plan.pin) pinFailed(step);
    warnNoAcceptRemote();
  };
  if (::unshare(CLONE_NEWNS) != 0) return stepFailed("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return stepFailed("private /");
  if (::mount("tmpfs", kPinDirectory, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=0700,size=16m") != 0) {
    return stepFailed("tmpfs");
  }
  const std::string directory = kPinDirectory;
  if (plan.pin) {
    const auto hosts = OpenFortiVPNAdapter::readTextFile("/etc/hosts", 8u << 20);
    if (!writeNewFile(directory + "/hosts",
                      OpenFortiVPNAdapter::pinnedHosts(hosts, plan.host, plan.gatewayAddress))) {
      pinFailed("write hosts");
    }
    const auto nameSwitch = OpenFortiVPNAdapter::readTextFile("/etc/nsswitch.conf", 8u << 20);
    if (!writeNewFile(directory + "/nsswitch.conf",
                      OpenFortiVPNAdapter::pinnedNameSwitch(nameSwitch))) {
      pinFailed("write nsswitch.conf");
    }
    if (!bindOver(directory + "/hosts", "/etc/hosts")) pinFailed("bind /etc/hosts");
    if (!bindOver(directory + "/nsswitch.conf", "/etc/nsswitch.conf"))
      pinFailed("bind /etc/nsswitch.conf");
    // glibc asks nscd before it reads the switch: keep nscd out of reach.
    struct stat first {};
    bool haveFirst = false;
    for (const char* socket : {"/run/nscd/socket", "/var/run/nscd/socket"}) {
      struct stat info {};
      if (::stat(socket, &info) != 0) continue;
      if (haveFirst && info.st_dev == first.st_dev && info.st_ino == first.st_ino) continue;
      if (!haveFirst) {
        if (!writeNewFile(directory + "/nscd", "")) pinFailed("nscd");
        first = info;
        haveFirst = true;
      }
      if (!bindOver(directory + "/nscd", socket)) pinFailed("nscd");
    }
  }
  if (ppp) {
    const auto options = OpenFortiVPNAdapter::readTextFile("/etc/ppp/options", 8u << 20);
    if (!options ||
        !writeNewFile(directory + "/options",
                      OpenFortiVPNAdapter::optionsWithAcceptRemote(*options)) ||
        !bindOver(directory + "/options", "/etc/ppp/options")) {
      warnNoAcceptRemote();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  auto checked = OpenFortiVPNAdapter::translate(arguments, {});
  if (auto* bad = std::get_if<OpenFortiVPNAdapter::BadArgument>(&checked)) {
    say("ERROR:  Bad pelorin adapter argument: " + bad->shown);
    return 1;
  }
  // Inherited as ignored, SIGCHLD would let the kernel reap our children.
  ::signal(SIGCHLD, SIG_DFL);
  const auto plan = std::get<OpenFortiVPNAdapter::Plan>(OpenFortiVPNAdapter::translate(
      arguments, OpenFortiVPNAdapter::capabilitiesFromHelp(probeHelp())));
  preparePrivateNamespace(plan);

  sigset_t forwarded;
  sigemptyset(&forwarded);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&forwarded, signo);
  ::sigprocmask(SIG_BLOCK, &forwarded, nullptr);
  struct sigaction action {};
  action.sa_handler = forward;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signo, &action, nullptr);

  const pid_t adapter = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    say(std::string("ERROR:  fork: ") + std::strerror(errno) + ".");
    return 1;
  }
  if (pid == 0) becomeTarget(adapter, plan.targetArguments);
  child = pid;
  ::close(0);
  ::sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ::sigprocmask(SIG_BLOCK, &forwarded, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    const int signo = WTERMSIG(status);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signo, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signo);
  }
  ::_exit(1);
}
