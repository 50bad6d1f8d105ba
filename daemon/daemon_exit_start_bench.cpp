// The exit's start through the service as assembled, beside `wg-quick up` of
// the same tunnel: pelorin-daemon in the routed lab (testlab/service_lab.sh:
// wireguard-go, the fake resolvectl standing for systemd-resolved, the
// internal profile connected with its domains), the exit switched off and on
// again with `pelorinctl enable`, round after round:
//
//   service    from `pelorinctl enable` to the first handshake on the
//              client's pelorin-wg, and to the exit's "connected" in
//              `pelorinctl status`
//   wg_quick   `wg-quick up` (WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go)
//              of a file with the same key, address, MTU, peer, endpoint and
//              keepalive (AllowedIPs 0.0.0.0/0, no DNS line), in the service's
//              own namespaces while its exit is off, to the first handshake
//              and to its return
//
// Both handshakes are seen the same way and from the same moment: while
// `pelorinctl enable` or `wg-quick up` still runs, every millisecond, the
// interface's control socket (in the service's /run, reached through
// /proc/PID/root) is asked for its peer's latest handshake. Asking costs a
// connect and a read, no program: the watching takes no core from either
// side, and a handshake is seen when it happens, not when the command that
// brought it has returned (pelorinctl answers once the request is done,
// which may be after the tunnel, its routes and its DNS are all in; wg-quick
// returns after its routes and rules). The two alternate, each side first in
// every other round. Printed: medians, ranges and the ratios service /
// wg_quick: handshake to handshake (aim at most 1.2), and "connected" (the
// service's start done) to wg-quick's return (its own start done; aim at
// most 2). "connected" is seen as a client of the daemon sees it: a
// snapshot asked every 2 ms over one connection to its socket, kept open
// from round to round, so that watching starts no program.
//
// PELORIN_BENCH_BASELINE_BUILD=DIR adds a second service from another build
// (DIR/bin as this build's bin) in a lab of its own, measured in the same
// rounds: an earlier program beside the current one in one run.
//
// Needs root (namespaces); skipped and says why otherwise.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/daemon_framing.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"
#include "core/socket/unix_socket_connector.h"
#include "daemon/service_lab_bench.h"
#include "testlab/lab_shortfall.h"

namespace pelorin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr const char* kExitID = "11111111-2222-4333-8444-555555555555";
constexpr const char* kQuickInterface = "wgq0";

using bench::runToEnd;

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The service of one build in a lab of its own, both connections on.
class LabService {
 public:
  explicit LabService(std::string build, const std::string& name) : build_(std::move(build)) {
    char pattern[] = "/tmp/pelorin-bench-exit-XXXXXX";
    root_ = ::mkdtemp(pattern);
    scratch_ = root_ + ".scratch";
    std::filesystem::create_directories(scratch_);
    ::setenv("PELORIN_LAB", name.c_str(), 1);
    const auto start =
        bench::startServiceLab(build_, root_, scratch_ + "/start.out", scratch_ + "/status", 200ms,
                               bench::OutputFile::replace);
    pid_ = start.daemonPid;
    if (!start.started) {
      problem_ = "service_lab.sh start: " + fileText(scratch_ + "/start.out");
    } else if (!start.connected) {
      problem_ = "the lab's connections did not come up: " + fileText(scratch_ + "/status");
    } else {
      writeQuickFile();
    }
  }
  ~LabService() {
    bench::stopServiceLab(root_);
    std::filesystem::remove_all(scratch_);
  }
  const std::string& problem() const { return problem_; }

  // `pelorinctl enable` to the first handshake and to "connected", in ms.
  bool serviceRound(double& handshake, double& connected, std::string& problem) {
    if (!exitOff(problem)) return false;
    const Clock::time_point start = Clock::now();
    const pid_t enable = startCtl({"enable", kExitID}, scratch_ + "/enable");
    if (enable < 0) {
      problem = "pelorinctl enable did not start";
      return false;
    }
    std::optional<double> returned;
    std::optional<double> shook = watchHandshake("pelorin-wg", start, enable, returned);
    if (bench::waitFor(enable) != 0) {
      problem = "pelorinctl enable: " + fileText(scratch_ + "/enable");
      return false;
    }
    std::optional<double> up;
    const Clock::time_point end = start + 20s;
    while (shook && Clock::now() < end && !up) {
      if (exitConnected())
        up = millisecondsSince(start);
      else
        std::this_thread::sleep_for(2ms);
    }
    if (!shook || !up) {
      problem = "the exit did not connect: " + fileText(scratch_ + "/ctl");
      return false;
    }
    handshake = *shook;
    connected = *up;
    return true;
  }

  // `wg-quick up` of the same tunnel to its first handshake and to its
  // return (its routes and rules in), in ms.
  bool quickRound(double& handshake, double& done, std::string& problem) {
    if (!exitOff(problem)) return false;
    const Clock::time_point start = Clock::now();
    const pid_t quick =
        bench::startProgram(inService({"env", "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go",
                                       "wg-quick", "up", quickFile_}),
                            scratch_ + "/quick");
    if (quick < 0) {
      problem = "wg-quick up did not start";
      return false;
    }
    std::optional<double> returned;
    std::optional<double> shook = watchHandshake(kQuickInterface, start, quick, returned);
    const int status = bench::waitFor(quick);
    done = returned.value_or(millisecondsSince(start));
    runToEnd(inService({"wg-quick", "down", quickFile_}), scratch_ + "/quick-down");
    if (status != 0) {
      problem = "wg-quick up: " + fileText(scratch_ + "/quick");
      return false;
    }
    if (!shook) {
      problem = "no handshake through wg-quick";
      return false;
    }
    handshake = *shook;
    return true;
  }

 private:
  std::vector<std::string> inService(std::vector<std::string> command) const {
    // The service's root and folder with its mounts, never the mount
    // namespace's own root (inside a chroot, the computer's).
    std::vector<std::string> whole{"nsenter", "-t", std::to_string(pid_), "-m", "-n", "-r", "-w"};
    whole.insert(whole.end(), command.begin(), command.end());
    return whole;
  }

  int ctl(std::vector<std::string> arguments) {
    std::vector<std::string> command{build_ + "/bin/pelorinctl", "--socket",
                                     root_ + "/run/pelorin/daemon.sock"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runToEnd(command, scratch_ + "/ctl");
  }

  bool exitConnected() { return exitStatus() == ConnectionStatus::connected; }

  // The exit's status as the daemon tells a client: a snapshot asked over
  // one connection, kept from look to look, so that watching starts no
  // program; none when the daemon gave no snapshot.
  std::optional<ConnectionStatus> exitStatus() {
    if (!status_) {
      try {
        status_ = UnixSocketConnector::connect(root_ + "/run/pelorin/daemon.sock", 5.0);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    DaemonFrame frame;
    frame.id = ++statusAsked_;
    frame.v = DaemonFrame::kEnvelopeVersion;
    frame.request = HelperCoding::document(HelperRequest{HelperRequest::Snapshot{}});
    std::optional<std::string> line;
    if (status_->sendLine(DaemonFraming::encode(frame))) line = status_->readLine(5);
    std::optional<DaemonFrame> reply = line ? DaemonFraming::decodeFrame(*line) : std::nullopt;
    if (!reply || reply->id != frame.id || !reply->response) {
      status_.reset();
      return std::nullopt;
    }
    std::optional<HelperResponse> response;
    try {
      response = HelperCoding::decode<HelperResponse>(*reply->response);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    const auto* snapshot = response->as<HelperResponse::Snapshot>();
    if (!snapshot) return std::nullopt;
    for (const SessionSnapshot& session : snapshot->snapshot.sessions) {
      if (session.id == *UUID::parse(kExitID)) return session.status;
    }
    return std::nullopt;
  }

  bool linkExists(const std::string& name) {
    return runToEnd(inService({"ip", "link", "show", name}), scratch_ + "/link") == 0;
  }

  pid_t startCtl(std::vector<std::string> arguments, const std::string& output) {
    std::vector<std::string> command{build_ + "/bin/pelorinctl", "--socket",
                                     root_ + "/run/pelorin/daemon.sock"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return bench::startProgram(command, output);
  }

  // Milliseconds from `start` to the first handshake of `interface`'s peer,
  // asked of its control socket every millisecond for 20 s at most; and, in
  // `returned`, to the end of `command` (left to the caller to reap), when
  // it ended before the handshake or within the same watch.
  std::optional<double> watchHandshake(const std::string& interface, Clock::time_point start,
                                       pid_t command, std::optional<double>& returned) {
    const std::string socket =
        "/proc/" + std::to_string(pid_) + "/root/run/wireguard/" + interface + ".sock";
    const Clock::time_point end = start + 20s;
    std::optional<double> shook;
    while (Clock::now() < end && !(shook && returned)) {
      if (!returned) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(command), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
          returned = millisecondsSince(start);
      }
      if (!shook && handshakeDone(socket)) shook = millisecondsSince(start);
      if (!(shook && returned)) std::this_thread::sleep_for(1ms);
    }
    return shook;
  }

  // Whether the WireGuard control socket at `path` tells a handshake with
  // its peer; false while there is no socket or no answer yet.
  static bool handshakeDone(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    // A socket that listens before its program reads it answers late.
    const timeval wait{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string ask = "get=1\n\n";
      if (::send(socket, ask.data(), ask.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(ask.size())) {
        char buffer[4096];
        // The answer ends with an empty line.
        while (answer.find("\n\n") == std::string::npos) {
          const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          answer.append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
    ::close(socket);
    const std::string field = "last_handshake_time_sec=";
    const std::size_t at = answer.find(field);
    return at != std::string::npos && at + field.size() < answer.size() &&
           answer[at + field.size()] != '0';
  }

  // The exit off, its link gone and its settings put back.
  bool exitOff(std::string& problem) {
    if (ctl({"disable", kExitID}) != 0) {
      problem = "pelorinctl disable: " + fileText(scratch_ + "/ctl");
      return false;
    }
    const Clock::time_point end = Clock::now() + 20s;
    while (Clock::now() < end) {
      if (!linkExists("pelorin-wg") && !linkExists(kQuickInterface) &&
          exitStatus() == ConnectionStatus::disconnected)
        return true;
      std::this_thread::sleep_for(20ms);
    }
    problem = "the exit did not go off";
    return false;
  }

  void writeQuickFile() {
    runToEnd({"wg", "pubkey"}, scratch_ + "/server.pub", root_ + "/lab/server.key");
    std::string serverKey = fileText(scratch_ + "/server.pub");
    serverKey.erase(serverKey.find_last_not_of(" \n") + 1);
    std::string clientKey = fileText(root_ + "/lab/client.key");
    clientKey.erase(clientKey.find_last_not_of(" \n") + 1);
    // The lab's exit profile (testlab/daemon/lab_profiles.cpp) as wg-quick
    // writes it.
    quickFile_ = scratch_ + "/" + kQuickInterface + ".conf";
    std::ofstream file(quickFile_);
    file << "[Interface]\nPrivateKey = " << clientKey
         << "\nAddress = 10.66.66.2/32\nMTU = 1420\n\n[Peer]\nPublicKey = " << serverKey
         << "\nEndpoint = 198.51.100.2:51820\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 25\n";
    file.close();
    ::chmod(quickFile_.c_str(), 0600);
  }

  std::string build_, root_, scratch_, quickFile_, problem_;
  pid_t pid_ = -1;
  std::shared_ptr<UnixLineConnection> status_;
  std::uint64_t statusAsked_ = 0;
};

struct Figures {
  std::vector<double> handshake, connected, quick, quickDone;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string spread(const std::vector<double>& values) {
  char text[96];
  std::snprintf(text, sizeof text, "%.0f ms [%.0f-%.0f]", median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
  return text;
}

void BM_ExitEnableThroughService(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("not here: needs root (network namespaces)");
  if (const auto error = testlab::labBenchmarkError()) return state.SkipWithError(error->c_str());
  const std::string build =
      std::filesystem::path(PELORIN_DAEMON_PROGRAM).parent_path().parent_path().string();
  const char* baseline = std::getenv("PELORIN_BENCH_BASELINE_BUILD");
  for (auto _ : state) {
    std::vector<std::unique_ptr<LabService>> services;
    std::vector<std::string> names{"this build"};
    services.push_back(
        std::make_unique<LabService>(build, "pel-bench-exit-" + std::to_string(::getpid())));
    if (baseline && *baseline) {
      names.push_back(std::string("baseline ") + baseline);
      services.push_back(
          std::make_unique<LabService>(baseline, "pel-bench-base-" + std::to_string(::getpid())));
    }
    for (const auto& service : services)
      if (!service->problem().empty()) return state.SkipWithError(service->problem().c_str());
    std::vector<Figures> figures(services.size());
    std::string problem;
    for (int round = 0; round < kRounds && problem.empty(); ++round) {
      for (std::size_t index = 0; index < services.size() && problem.empty(); ++index) {
        for (int side = 0; side < 2 && problem.empty(); ++side) {
          double handshake = 0, connected = 0, done = 0;
          if ((round + side) % 2 == 0) {
            if (services[index]->serviceRound(handshake, connected, problem)) {
              figures[index].handshake.push_back(handshake);
              figures[index].connected.push_back(connected);
            }
          } else if (services[index]->quickRound(handshake, done, problem)) {
            figures[index].quick.push_back(handshake);
            figures[index].quickDone.push_back(done);
          }
        }
      }
    }
    if (!problem.empty()) return state.SkipWithError(problem.c_str());
    for (std::size_t index = 0; index < services.size(); ++index) {
      const Figures& f = figures[index];
      const double quick = median(f.quick);
      const double quickDone = median(f.quickDone);
      const double toHandshake = median(f.handshake) / quick;
      // "connected" is the service's whole start done, as wg-quick's return
      // is its own.
      const double toConnected = median(f.connected) / quickDone;
      std::printf(
          "%s, %d rounds: enable to first handshake %s, to \"connected\" %s; wg-quick up to its "
          "first handshake %s, to its return %s; ratio %.2f handshake to handshake (aim <= 1.2), "
          "%.2f \"connected\" to wg-quick's return (aim <= 2)\n",
          names[index].c_str(), kRounds, spread(f.handshake).c_str(), spread(f.connected).c_str(),
          spread(f.quick).c_str(), spread(f.quickDone).c_str(), toHandshake, toConnected);
      const std::string prefix = index == 0 ? "" : "baseline_";
      state.counters[prefix + "handshake_ms"] = median(f.handshake);
      state.counters[prefix + "connected_ms"] = median(f.connected);
      state.counters[prefix + "wg_quick_ms"] = quick;
      state.counters[prefix + "wg_quick_return_ms"] = quickDone;
      state.counters[prefix + "handshake_ratio"] = toHandshake;
      state.counters[prefix + "connected_ratio"] = toConnected;
    }
  }
}
BENCHMARK(BM_ExitEnableThroughService)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace pelorin
