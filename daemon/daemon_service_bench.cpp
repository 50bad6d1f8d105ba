// The service under load and at rest: 32 clients polling snapshots, and the
// idle cost of a running service (CPU and resident memory). The service runs
// in a network namespace of its own (unshare), under a temporary root.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

constexpr auto kMeasured = 60s;
constexpr auto kWarmUp = 10s;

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

  // Resident memory in kB (VmRSS).
  long residentKB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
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
  // User and system CPU time in clock ticks.
  long long cpuTicks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index == 14) utime = std::stoll(field);
      if (index == 15) stime = std::stoll(field);
    }
    return utime + stime;
  }

 private:
  std::string root_;
  pid_t pid_ = -1;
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

// The service at rest for a minute: its CPU share of one core and its
// resident memory.
void BM_IdleService(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("needs root (a network namespace)");
  ServiceRun service;
  double cpuPercent = 0;
  long residentKB = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    const long long before = service.cpuTicks();
    std::this_thread::sleep_for(kMeasured);
    const long long used = service.cpuTicks() - before;
    cpuPercent = 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                 std::chrono::duration<double>(kMeasured).count();
    residentKB = service.residentKB();
  }
  state.counters["cpu_percent"] = cpuPercent;
  state.counters["rss_MB"] = static_cast<double>(residentKB) / 1024;
  state.SetLabel("aim: under 0.5% of one core and under 30 MB");
}
BENCHMARK(BM_IdleService)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace pelorin
