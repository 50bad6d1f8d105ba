// The service under load and at rest: 32 clients polling snapshots, and the
// idle cost of a running service (CPU and resident memory) with an exit and
// an internal profile connected and the watchdog on. The polled service runs
// in a network namespace of its own (unshare), under a temporary root; the
// connected one in the routed lab (testlab/service_lab.sh).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/daemon_framing.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"
#include "core/socket/unix_socket_connector.h"

extern char** environ;

namespace pelorin {
namespace {

using namespace std::chrono_literals;

// The polling run watches memory after its warm-up, which needs the long
// window; an idle run measures a CPU share, which 20 s (more than one
// watchdog period) gives as well as a minute.
constexpr auto kMeasured = 60s;
constexpr auto kWarmUp = 10s;
constexpr auto kIdleWindow = 20s;

// Resident memory of a process in kB (VmRSS).
long residentKBOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

// The fields of /proc/<pid>/stat after the command's closing parenthesis:
// the state is field 3, the parent 4, user and system time 14 and 15.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream words(text.substr(close + 2));
  std::vector<std::string> fields = {"", "", ""};
  for (std::string field; words >> field;) fields.push_back(field);
  return fields;
}

// User and system CPU time of a process in clock ticks.
long long cpuTicksOf(pid_t pid) {
  const std::vector<std::string> fields = statFields(pid);
  if (fields.size() < 16) return 0;
  return std::stoll(fields[14]) + std::stoll(fields[15]);
}

// The children of a process (wireguard-go, openfortivpn under the service).
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> fields = statFields(std::stoi(name));
    if (fields.size() > 4 && fields[4] == std::to_string(parent)) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// Runs a program to its end; its exit code, or -1.
int runToEnd(const std::vector<std::string>& argv, const std::string& outputPath) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed =
      ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One service run: started in a namespace of its own, stopped with SIGTERM.
class ServiceRun {
 public:
  ServiceRun() {
    char pattern[] = "/tmp/pelorin-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const std::vector<std::string> argv = {"unshare", "--net", "--",      PELORIN_DAEMON_PROGRAM,
                                           "--root",  root_,   "--group", ""};
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (root_ + "/daemon.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawnp(&pid_, "unshare", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        UnixSocketConnector::connect(socketPath(), 1.0);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  ~ServiceRun() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(root_);
  }
  std::string socketPath() const { return root_ + "/run/pelorin/daemon.sock"; }

  long residentKB() const { return residentKBOf(pid_); }
  long long cpuTicks() const { return cpuTicksOf(pid_); }

 private:
  std::string root_;
  pid_t pid_ = -1;
};

// The service in the routed lab with both connections switched on, through
// testlab/service_lab.sh; stopped (with the lab) by the same script.
class ConnectedServiceRun {
 public:
  ConnectedServiceRun() {
    char pattern[] = "/tmp/pelorin-bench-lab-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("PELORIN_LAB", ("pel-bench-" + std::to_string(::getpid())).c_str(), 1);
    if (runToEnd({"bash", script(), "start", build(), root_}, output()) != 0) return;
    std::ifstream pid(root_ + "/lab/daemon.pid");
    pid >> pid_;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (runToEnd({"bash", script(), "connected", build(), root_}, output()) == 0) {
        connected_ = true;
        return;
      }
      std::this_thread::sleep_for(1s);
    }
  }
  ~ConnectedServiceRun() {
    runToEnd({"bash", script(), "stop", root_}, "/dev/null");
    std::filesystem::remove(output());
  }
  bool connected() const { return connected_; }
  pid_t pid() const { return pid_; }
  // What the script printed, for a failure's message.
  std::string outputText() const {
    std::ifstream file(output());
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }

 private:
  static std::string script() {
    return std::string(PELORIN_SOURCE_DIR) + "/testlab/service_lab.sh";
  }
  static std::string build() {
    return std::filesystem::path(PELORIN_DAEMON_PROGRAM).parent_path().parent_path().string();
  }
  std::string output() const { return root_ + ".out"; }

  std::string root_;
  pid_t pid_ = -1;
  bool connected_ = false;
};

std::string snapshotLine(std::uint64_t id) {
  DaemonFrame frame;
  frame.id = id;
  frame.v = 1;
  frame.request = HelperCoding::document(HelperRequest{HelperRequest::Snapshot{}});
  return DaemonFraming::encode(frame);
}

// 32 clients, each asking for a snapshot 50 times a second for a minute;
// every answer must come, in order. Memory at the start and the end.
void BM_SnapshotPolling(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("needs root (a network namespace)");
  ServiceRun service;
  std::atomic<long> answered{0}, outOfOrder{0}, failed{0};
  long startKB = 0, warmKB = 0, endKB = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    startKB = service.residentKB();
    const auto end = std::chrono::steady_clock::now() + kMeasured;
    std::vector<std::thread> clients;
    for (int client = 0; client < 32; ++client) {
      clients.emplace_back([&] {
        std::shared_ptr<UnixLineConnection> connection;
        try {
          connection = UnixSocketConnector::connect(service.socketPath(), 5.0);
        } catch (const std::exception&) {
          failed += 1;
          return;
        }
        auto next = std::chrono::steady_clock::now();
        for (std::uint64_t id = 1; std::chrono::steady_clock::now() < end; ++id) {
          next += 20ms;
          if (!connection->sendLine(snapshotLine(id))) {
            failed += 1;
            return;
          }
          const auto line = connection->readLine(5);
          const auto header = line ? DaemonFraming::decodeHeader(*line) : std::nullopt;
          if (!header || !header->id) {
            failed += 1;
            return;
          }
          if (*header->id == id) {
            answered += 1;
          } else {
            outOfOrder += 1;
          }
          std::this_thread::sleep_until(next);
        }
      });
    }
    // Once every client's threads and buffers exist, memory must stay put.
    std::this_thread::sleep_for(kWarmUp);
    warmKB = service.residentKB();
    for (auto& client : clients) client.join();
    endKB = service.residentKB();
  }
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["out_of_order"] = static_cast<double>(outOfOrder);
  state.counters["failed_clients"] = static_cast<double>(failed);
  state.counters["rss_start_MB"] = static_cast<double>(startKB) / 1024;
  state.counters["rss_end_MB"] = static_cast<double>(endKB) / 1024;
  state.counters["rss_warm_MB"] = static_cast<double>(warmKB) / 1024;
  state.counters["rss_growth_after_warm_up_KB"] = static_cast<double>(endKB - warmKB);
  state.SetLabel(
      "expected: 32 x 50/s x 60 s = 96000 answered, none out of order, no growth after the "
      "warm-up");
}
BENCHMARK(BM_SnapshotPolling)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The service at rest for 20 s without connections: its CPU share of
// one core and its resident memory.
void BM_IdleServiceAlone(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("needs root (a network namespace)");
  ServiceRun service;
  double cpuPercent = 0;
  long residentKB = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    const long long before = service.cpuTicks();
    std::this_thread::sleep_for(kIdleWindow);
    const long long used = service.cpuTicks() - before;
    cpuPercent = 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                 std::chrono::duration<double>(kIdleWindow).count();
    residentKB = service.residentKB();
  }
  state.counters["cpu_percent"] = cpuPercent;
  state.counters["rss_MB"] = static_cast<double>(residentKB) / 1024;
  state.SetLabel("no connections");
}
BENCHMARK(BM_IdleServiceAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The service at rest for 20 s with an exit (wireguard-go) and an
// internal profile (the fake openfortivpn) connected and the watchdog on:
// its CPU share of one core and its resident memory; its children's CPU
// apart.
void BM_IdleService(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("needs root (network namespaces)");
  ConnectedServiceRun service;
  if (!service.connected()) {
    std::fputs(service.outputText().c_str(), stderr);
    return state.SkipWithError("the lab's connections did not come up");
  }
  double cpuPercent = 0, childrenPercent = 0;
  long residentKB = 0;
  const auto children = [&] {
    long long ticks = 0;
    for (const pid_t child : childrenOf(service.pid())) ticks += cpuTicksOf(child);
    return ticks;
  };
  const auto percent = [](long long ticks) {
    return 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
           std::chrono::duration<double>(kIdleWindow).count();
  };
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    const long long before = cpuTicksOf(service.pid());
    const long long childrenBefore = children();
    std::this_thread::sleep_for(kIdleWindow);
    cpuPercent = percent(cpuTicksOf(service.pid()) - before);
    childrenPercent = percent(children() - childrenBefore);
    residentKB = residentKBOf(service.pid());
  }
  state.counters["cpu_percent"] = cpuPercent;
  state.counters["rss_MB"] = static_cast<double>(residentKB) / 1024;
  state.counters["children_cpu_percent"] = childrenPercent;
  state.SetLabel(
      "exit and internal profile connected, watchdog on; aim: under 0.5% of one core and under "
      "30 MB");
}
BENCHMARK(BM_IdleService)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace pelorin
