// The masking pair at full speed: the client relay and pelorin-mask-server
// moving 1400-byte WireGuard data messages on loopback, out and back (a UDP
// echo stands for WireGuard behind the server), against the same relay and
// server built without masking, in the same run. Aim: the masked pair keeps
// at least 90 % of the plain pair's packet rate ("vs_plain_pct" beside
// "aim_pct").
//
// The windows of the two pairs alternate, one after the other, after both
// pairs have warmed up alike, for a fixed time in one run of the benchmark
// (runs of its own to find an iteration count would each start both pairs
// again, and their windows would count for nothing). Each masked window is
// compared with the plain windows just before and just after it (their
// mean time over its time), so a crowd on the machine that grows or ebbs
// over the few milliseconds of the three weighs on both sides alike.
// "vs_plain_pct" is the interquartile mean of these comparisons, taken
// over their logarithms: the middle half, like the median, is untouched by
// the windows a stall or a burst of load throws far out, but it averages
// fifty windows in a hundred where the median reads one, so the scatter of
// single windows moves it less (a fifth less, over runs of fifty windows);
// on the logarithms a window that takes the masked pair twice as long
// weighs as much as one that takes the plain pair twice as long. Their
// median ("vs_plain_median_pct") and quartiles ("vs_plain_low_pct",
// "vs_plain_high_pct") show how far they spread. A
// sum over the whole run ("vs_plain_totals_pct", the rates' ratio) counts
// a window by its length, so the few that a burst of load stalls weigh
// most; a window beside only the one before it meets the crowd of a
// different moment whenever the crowd changes. "vs_plain_best_pct" compares
// each pair's fastest window (what a quiet machine gives). Beside the
// rates, the CPU time each relay thread and each unmasker spent per
// datagram it moved ("relay_ns_per_datagram", "server_ns_per_datagram",
// masked and plain), read from the scheduler's own accounting of their
// threads.
//
// Runs as root in a private network namespace of its own (the server listens
// on all addresses of that namespace only); without root it reports an error.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/base/file_descriptor.h"
#include "core/crypto/hex.h"
#include "core/socket/sockets.h"

extern char** environ;

namespace pelorin {
namespace {

constexpr std::size_t kMessageBytes = 1400;
constexpr int kWindow = 128;
// How long the windows of both pairs run, together.
constexpr double kMeasuredSeconds = 6.0;
// Rounds of both pairs before anything is counted: sockets, caches and the
// scheduler's placement of the threads settle for both alike.
constexpr int kWarmUpRounds = 32;
const std::string kServerKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const IPv4Address kLoopback = IPv4Address::fromOctets(127, 0, 0, 1);

// A private network namespace for the calling thread, its loopback up.
bool enterPrivateNetwork() {
  static const bool entered = [] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return false;
    request.ifr_flags |= IFF_UP;
    return ::ioctl(control.get(), SIOCSIFFLAGS, &request) == 0;
  }();
  return entered;
}

FileDescriptor boundSocket(std::uint16_t port) {
  FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Sockets::inetAddress(kLoopback, port);
  ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int size = 4 * 1024 * 1024;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
  return fd;
}

// The threads of this process named "pelorin-mask".
std::set<std::string> relayThreads() {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "pelorin-mask")
      found.insert(entry.path().filename().string());
  }
  return found;
}

// Nanoseconds a thread has run on a processor (first field of schedstat).
double runNanoseconds(const std::string& schedstat) {
  std::ifstream file(schedstat);
  double value = 0;
  file >> value;
  return value;
}

// The unmasker with its key on standard input; ended with SIGTERM.
pid_t startServer(const std::string& program, std::uint16_t publicPort, std::uint16_t innerPort) {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  const std::string listen = std::to_string(publicPort);
  const std::string inner = std::to_string(innerPort);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(listen.c_str()),
                  const_cast<char*>(inner.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  const std::string key = hexLower(*MaskWire::deriveKey(kServerKey)) + "\n";
  [[maybe_unused]] ssize_t written = ::write(input[1], key.data(), key.size());
  ::close(input[1]);
  ::usleep(200'000);  // it binds its port
  return pid;
}

// WireGuard's stand-in: sends back every datagram to where it came from.
class Echo {
 public:
  explicit Echo(std::uint16_t port) : fd_(boundSocket(port)), thread_([this] { run(); }) {}
  ~Echo() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    std::vector<std::uint8_t> buffer(2048);
    while (!stop_) {
      pollfd watched{fd_.get(), POLLIN, 0};
      if (::poll(&watched, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &size);
      if (got > 0) {
        ::sendto(fd_.get(), buffer.data(), static_cast<std::size_t>(got), 0,
                 reinterpret_cast<sockaddr*>(&from), size);
      }
    }
  }

  FileDescriptor fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One relay and unmasker pair with WireGuard's stand-in behind it.
class Pair {
 public:
  Pair(bool masking, std::uint16_t publicPort)
      : echo_(static_cast<std::uint16_t>(publicPort + 1)), relay_(WireGuardMaskRelay::init()) {
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    server_ = startServer(
        (folder / (masking ? "pelorin-mask-server" : "pelorin-mask-server-plain")).string(),
        publicPort, static_cast<std::uint16_t>(publicPort + 1));
    relay_->setServerKey(kServerKey);
    relay_->setMaskingForMeasurement(masking);
    wireguard_ = boundSocket(0);
    sockaddr_in own{};
    socklen_t ownSize = sizeof own;
    ::getsockname(wireguard_.get(), reinterpret_cast<sockaddr*>(&own), &ownSize);
    relay_->setWireGuardPort(ntohs(own.sin_port));
    const std::set<std::string> before = relayThreads();
    started_ = server_ > 0 && relay_->start(kLoopback, publicPort, std::nullopt);
    for (int tries = 0; started_ && relayStat_.empty() && tries < 1000; ++tries) {
      for (const std::string& thread : relayThreads())
        if (!before.contains(thread)) relayStat_ = "/proc/self/task/" + thread + "/schedstat";
      if (relayStat_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (started_) {
      const sockaddr_in relayAddress = Sockets::inetAddress(kLoopback, *relay_->localPort());
      ::connect(wireguard_.get(), reinterpret_cast<const sockaddr*>(&relayAddress),
                sizeof relayAddress);
    }
    message_.assign(kMessageBytes, 0x42);
    message_[0] = 4;
    message_[1] = message_[2] = message_[3] = 0;
  }
  ~Pair() {
    relay_->stop();
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }

  bool started() const { return started_ && !relayStat_.empty(); }
  // Processor time so far of the relay's thread and of the unmasker.
  double relayNanoseconds() const { return runNanoseconds(relayStat_); }
  double serverNanoseconds() const {
    return runNanoseconds("/proc/" + std::to_string(server_) + "/schedstat");
  }

  // Sends one window out and waits for its echoes; the seconds it took.
  double window() {
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < kWindow; ++i) ::send(wireguard_.get(), message_.data(), message_.size(), 0);
    int back = 0;
    while (back < kWindow) {
      pollfd watched{wireguard_.get(), POLLIN, 0};
      if (::poll(&watched, 1, 200) <= 0) {
        lost += kWindow - back;
        break;
      }
      while (::recv(wireguard_.get(), answer_.data(), answer_.size(), MSG_DONTWAIT) > 0) ++back;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  }

  std::int64_t lost = 0;

 private:
  Echo echo_;
  std::shared_ptr<WireGuardMaskRelay> relay_;
  pid_t server_ = -1;
  bool started_ = false;
  std::string relayStat_;
  FileDescriptor wireguard_;
  std::vector<std::uint8_t> message_;
  std::vector<std::uint8_t> answer_ = std::vector<std::uint8_t>(2048);
};

// Both pairs side by side, one window each in turn, so that the load of the
// machine weighs on both alike. Items are the masked pair's datagrams (both
// directions).
void BM_MaskedPairAgainstPlainPair(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("not here: needs root for a private network namespace");
    return;
  }
  if (!enterPrivateNetwork()) {
    state.SkipWithError("the private network namespace did not come up");
    return;
  }
  Pair plain(false, 41830);
  Pair masked(true, 41820);
  if (!plain.started() || !masked.started()) {
    state.SkipWithError("a relay or pelorin-mask-server did not start");
    return;
  }
  for (int round = 0; round < kWarmUpRounds; ++round) {
    plain.window();
    masked.window();
  }
  double plainSeconds = 0;
  double maskedSeconds = 0;
  std::vector<double> ratios;
  double plainBest = 1e9;
  double maskedBest = 1e9;
  const double relayStart[2] = {plain.relayNanoseconds(), masked.relayNanoseconds()};
  const double serverStart[2] = {plain.serverNanoseconds(), masked.serverNanoseconds()};
  for (auto _ : state) {
    // The plain window before the first masked one (its time is not counted).
    double plainBefore = plain.window();
    while (plainSeconds + maskedSeconds < kMeasuredSeconds) {
      const double maskedWindow = masked.window();
      const double plainWindow = plain.window();
      plainSeconds += plainWindow;
      maskedSeconds += maskedWindow;
      ratios.push_back((plainBefore + plainWindow) / 2 / maskedWindow);
      plainBefore = plainWindow;
      plainBest = std::min(plainBest, plainWindow);
      maskedBest = std::min(maskedBest, maskedWindow);
    }
    state.SetIterationTime(plainSeconds + maskedSeconds);
  }
  const auto windows = static_cast<std::int64_t>(ratios.size());
  // Each datagram passes each relay and each unmasker once (out or back).
  const double moved = static_cast<double>(windows) * kWindow * 2;
  state.counters["relay_ns_per_datagram_plain"] =
      (plain.relayNanoseconds() - relayStart[0]) / moved;
  state.counters["relay_ns_per_datagram_masked"] =
      (masked.relayNanoseconds() - relayStart[1]) / moved;
  state.counters["server_ns_per_datagram_plain"] =
      (plain.serverNanoseconds() - serverStart[0]) / moved;
  state.counters["server_ns_per_datagram_masked"] =
      (masked.serverNanoseconds() - serverStart[1]) / moved;
  std::sort(ratios.begin(), ratios.end());
  const auto rank = [&ratios](double fraction) {
    return ratios.empty() ? 0.0
                          : 100.0 * ratios[static_cast<std::size_t>(
                                        fraction * static_cast<double>(ratios.size() - 1))];
  };
  double middleLogs = 0;
  const std::size_t quarter = ratios.size() / 4;
  for (std::size_t i = quarter; i < ratios.size() - quarter; ++i) middleLogs += std::log(ratios[i]);
  const std::size_t middle = ratios.size() - 2 * quarter;
  state.SetItemsProcessed(windows * kWindow * 2);
  state.counters["masked_pps"] = moved / maskedSeconds;
  state.counters["plain_pps"] = moved / plainSeconds;
  state.counters["vs_plain_pct"] =
      middle == 0 ? 0.0 : 100.0 * std::exp(middleLogs / static_cast<double>(middle));
  state.counters["vs_plain_median_pct"] = rank(0.5);
  state.counters["vs_plain_low_pct"] = rank(0.25);
  state.counters["vs_plain_high_pct"] = rank(0.75);
  state.counters["vs_plain_totals_pct"] = 100.0 * plainSeconds / maskedSeconds;
  state.counters["vs_plain_best_pct"] = 100.0 * plainBest / maskedBest;
  state.counters["aim_pct"] = 90;
  state.counters["lost"] = static_cast<double>(plain.lost + masked.lost);
}
BENCHMARK(BM_MaskedPairAgainstPlainPair)->Iterations(1)->UseManualTime();

}  // namespace
}  // namespace pelorin
