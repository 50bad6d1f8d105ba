// The local DNS forwarder against dnsmasq (the reference), both forwarding
// to the same upstream (a dnsmasq that answers at once) under the same
// dnsperf load, in one run, on loopback addresses only:
//
//   upstream   dnsmasq 127.0.0.5 (answers bench.test and direct.test)
//   reference  dnsmasq 127.0.0.2 --cache-size=0 --dns-forward-max=64
//   ours       DNSForwarder 127.0.0.3, the daemon's timing
//   dead exit  127.0.0.6: a socket that never reads (queries vanish)
//
// Ours runs in a process of its own that leads its own session, as each
// dnsmasq does once it has gone into the background (and as the daemon
// does under systemd): the kernel shares the processor between sessions
// first (autogroups), so a forwarder inside this program's session would
// share one portion with the dnsperf clients of both sides, this program's
// reading of their output and whatever else was started from the same
// shell, while dnsmasq had a portion to itself. Its CPU time is read from
// /proc as dnsmasq's is, so it no longer includes this program's own work.
//
// Rows: throughput (50 queries outstanding), latency (2,000 queries per
// second, percentiles of every query's time) and isolation (the exit
// upstream silent under a flood while the direct zone is queried). Each row
// of ours carries dnsmasq's figure beside its own. Aim: at least dnsmasq's
// queries per second with none lost, and a p99 no worse than dnsmasq's.
// The throughput rows also give the CPU time each side spent per answered
// query (cpu_us_per_q): on a machine busy with other work the rates swing
// from run to run, the CPU cost per query much less.
// The short form (3 s a run) fails a row only below half of dnsmasq's rate
// (in two windows) or with lost queries (in the throughput row: more than
// dnsmasq lost beside it plus one in 10,000); PELORIN_DNS_BENCH_SECONDS=10
// gives the full runs.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/base/file_descriptor.h"
#include "core/dns/dns_forwarder.h"
#include "core/process/direct_command_runner.h"
#include "core/socket/sockets.h"

namespace pelorin {
namespace {

const IPv4Address kUpstream = *IPv4Address::parse("127.0.0.5");
const IPv4Address kReference = *IPv4Address::parse("127.0.0.2");
const IPv4Address kOurs = *IPv4Address::parse("127.0.0.3");
const IPv4Address kDeadExit = *IPv4Address::parse("127.0.0.6");

double runSeconds() {
  const char* text = std::getenv("PELORIN_DNS_BENCH_SECONDS");
  double seconds = text ? std::atof(text) : 3.0;
  return seconds > 0 ? seconds : 3.0;
}

std::optional<std::string> findProgram(const std::vector<std::string>& places) {
  for (const std::string& place : places) {
    if (::access(place.c_str(), X_OK) == 0) return place;
  }
  return std::nullopt;
}

// A UDP and TCP port free on every address given, from `from` on.
std::uint16_t freePort(const std::vector<IPv4Address>& addresses, std::uint16_t from) {
  for (std::uint16_t port = from; port < 65000; port += 7) {
    bool free = true;
    for (IPv4Address address : addresses) {
      for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        FileDescriptor probe(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        sockaddr_in at = Sockets::inetAddress(address, port);
        if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) free = false;
      }
    }
    if (free) return port;
  }
  return 0;
}

struct Dnsperf {
  double qps = 0;
  long sent = 0;
  long completed = 0;
  long lost = 0;
  std::vector<double> latencies;  // seconds, with -v

  double percentile(double fraction) const {
    if (latencies.empty()) return 0;
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
  }
};

// CPU seconds (user and system) a process has used so far, all its threads.
double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index == 14 || index == 15) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long numberAfter(const std::string& output, const std::string& label) {
  auto at = output.find(label);
  if (at == std::string::npos) return -1;
  return std::atol(output.c_str() + at + label.size());
}

// Our forwarder in a child process that leads a session of its own. The
// lab tells it over a socket pair what to forward where, and asks it for
// the self-test; it ends when its end of the pair closes or this program
// dies.
class ForwarderProcess {
 public:
  // Forks: called while this program runs no other thread.
  static std::unique_ptr<ForwarderProcess> start(std::uint16_t port, std::uint16_t upstreamPort,
                                                 std::string& problem) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      problem = "socketpair failed";
      return nullptr;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(pair[0]);
      ::close(pair[1]);
      problem = "fork failed";
      return nullptr;
    }
    if (child == 0) {
      ::close(pair[0]);
      serve(pair[1], parent, port, upstreamPort);  // never returns
    }
    ::close(pair[1]);
    auto process = std::unique_ptr<ForwarderProcess>(new ForwarderProcess(child, pair[0]));
    std::string ready = process->ask("");
    if (ready != "ready") {
      problem = "our forwarder did not start: " + ready;
      return nullptr;
    }
    return process;
  }

  ~ForwarderProcess() {
    link_.reset();  // the child ends when it reads the end of the pair
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t pid() const { return pid_; }

  // Sends one command ("" sends nothing) and gives the child's answer, or
  // the empty text when it is gone.
  std::string ask(const std::string& command) {
    if (!command.empty() && ::send(link_.get(), command.data(), command.size(), MSG_NOSIGNAL) < 0)
      return "";
    char answer[256];
    ssize_t got = ::recv(link_.get(), answer, sizeof answer, 0);
    return got > 0 ? std::string(answer, static_cast<std::size_t>(got)) : "";
  }

 private:
  ForwarderProcess(pid_t pid, int link) : pid_(pid), link_(link) {}

  [[noreturn]] static void serve(int link, pid_t parent, std::uint16_t port,
                                 std::uint16_t upstreamPort) {
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    auto reply = [link](const std::string& text) {
      ::send(link, text.data(), text.size(), MSG_NOSIGNAL);
    };
    {
      DNSForwarder forwarder(kOurs, port, DNSForwarderTiming::standard(), true);
      if (auto failure = forwarder.start()) {
        reply(*failure);
        ::_exit(1);
      }
      auto forwardToUpstream = [&] {
        forwarder.setDirectZones({});
        forwarder.setUpstream(DNSUpstream{{kUpstream}, "", upstreamPort});
      };
      forwardToUpstream();
      reply("ready");
      for (;;) {
        char command[64];
        ssize_t got = ::recv(link, command, sizeof command, 0);
        if (got <= 0) break;
        const std::string what(command, static_cast<std::size_t>(got));
        if (what == "upstream") {
          forwardToUpstream();
          reply("ok");
        } else if (what == "dead exit") {
          forwarder.setUpstream(DNSUpstream{{kDeadExit}, "", upstreamPort});
          forwarder.setDirectZones(DNSDirectZones{{*DomainName::parse("direct.test")},
                                                  DNSUpstream{{kUpstream}, "", upstreamPort}});
          forwarder.setDirectAnswerHandler([](const DNSDirectAnswer&) {});
          reply("ok");
        } else if (what == "self-test") {
          auto start = std::chrono::steady_clock::now();
          bool answered = forwarder.selfTest(2.0);
          double ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
          reply((answered ? "yes " : "no ") + std::to_string(ms));
        } else {
          reply("unknown command");
        }
      }
    }
    ::_exit(0);
  }

  pid_t pid_;
  FileDescriptor link_;
};

// The lab: the two dnsmasq processes it started (stopped by their pids),
// the query files and our forwarder's process.
class ForwarderBenchLab {
 public:
  static ForwarderBenchLab& shared() {
    static ForwarderBenchLab lab;
    return lab;
  }

  ~ForwarderBenchLab() {
    stopDnsmasqs();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::optional<std::string>& problem() const { return problem_; }
  std::uint16_t port() const { return port_; }
  pid_t oursPid() const { return ours_ ? ours_->pid() : 0; }
  std::string queries() const { return folder_ + "/bench.txt"; }
  std::string directQueries() const { return folder_ + "/direct.txt"; }

  void forwardToUpstream() { ours_->ask("upstream"); }
  void forwardToDeadExit() { ours_->ask("dead exit"); }
  // Whether our forwarder answered its self-test, and how many milliseconds it took.
  std::pair<bool, double> selfTest() {
    std::string answer = ours_->ask("self-test");
    auto space = answer.find(' ');
    if (space == std::string::npos) return {false, 0};
    return {answer.starts_with("yes"), std::atof(answer.c_str() + space + 1)};
  }

  Dnsperf run(IPv4Address server, std::uint16_t port, const std::string& file, double seconds,
              std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"-s", server.description(),
                                          "-p", std::to_string(port),
                                          "-d", file,
                                          "-l", std::to_string(static_cast<int>(seconds))};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // Each dnsperf leads a session of its own, as each side's server does:
    // in this program's session the two sides' clients (and this program's
    // reading of their output) shared one portion of the processor, and a
    // wake-up of one side's client waited behind the other's.
    if (setsid_) arguments.insert(arguments.begin(), *dnsperf_);
    CommandResult result = runner_.run(setsid_ ? *setsid_ : *dnsperf_, arguments, seconds + 30);
    Dnsperf figures;
    const std::string& output = result.output;
    figures.sent = numberAfter(output, "Queries sent:");
    figures.completed = numberAfter(output, "Queries completed:");
    figures.lost = numberAfter(output, "Queries lost:");
    auto qps = output.find("Queries per second:");
    if (qps != std::string::npos) figures.qps = std::atof(output.c_str() + qps + 19);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("> ")) continue;
      auto space = line.rfind(' ');
      figures.latencies.push_back(std::atof(line.c_str() + space + 1));
    }
    return figures;
  }

  std::uint16_t referencePort() const { return port_; }
  std::uint16_t upstreamPort() const { return upstreamPort_; }
  pid_t upstreamPid() const { return pids_.size() > 0 ? pids_[0] : 0; }
  pid_t referencePid() const { return pids_.size() > 1 ? pids_[1] : 0; }

 private:
  ForwarderBenchLab() {
    dnsperf_ = findProgram({"/usr/bin/dnsperf"});
    // setsid runs the program in place (the runner's child leads no process
    // group), so a time-out still stops dnsperf itself.
    setsid_ = findProgram({"/usr/bin/setsid", "/bin/setsid"});
    dnsmasq_ = findProgram({"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq"});
    if (!dnsperf_ || !dnsmasq_) {
      problem_ = "not here: dnsperf and dnsmasq are needed (packages dnsperf, dnsmasq-base)";
      return;
    }
    folder_ = (std::filesystem::temp_directory_path() /
               ("pelorin-dns-bench-" + std::to_string(::getpid())))
                  .string();
    std::filesystem::create_directories(folder_);
    {
      std::ofstream bench(queries()), direct(directQueries());
      for (int index = 0; index < 20000; ++index) {
        bench << "h" << index << ".bench.test A\n";
        direct << "h" << index << ".direct.test A\n";
      }
    }
    // A port found free may be taken by another program before dnsmasq or
    // our forwarder binds it (benchmarks of other builds run side by side):
    // the start then moves on to the next free ports.
    auto from = static_cast<std::uint16_t>(20000 + ::getpid() % 20000);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
      stopStarted();
      problem_.reset();
      upstreamPort_ = freePort({kUpstream, kDeadExit}, from);
      port_ = upstreamPort_ == 0 ? 0 : freePort({kReference, kOurs}, upstreamPort_ + 7);
      if (upstreamPort_ == 0 || port_ == 0) {
        problem_ = "no free port on 127.0.0.2-6";
        return;
      }
      from = static_cast<std::uint16_t>(port_ + 7);
      if (startOnPorts()) return;
    }
  }

  static constexpr int kStartAttempts = 5;

  // Starts both dnsmasq processes, the dead exit and our forwarder on the
  // chosen ports; false, with the problem, when one of them did not start.
  bool startOnPorts() {
    // First, while this program runs no other thread: the fork copies only
    // the thread that calls it.
    std::string failure;
    ours_ = ForwarderProcess::start(port_, upstreamPort_, failure);
    if (!ours_) {
      problem_ = failure;
      return false;
    }
    startDnsmasq(
        "upstream",
        {"--listen-address=" + kUpstream.description(), "--port=" + std::to_string(upstreamPort_),
         "--address=/bench.test/198.51.100.7", "--address=/direct.test/198.51.100.8"});
    if (problem_) return false;
    startDnsmasq("reference",
                 {"--listen-address=" + kReference.description(), "--port=" + std::to_string(port_),
                  "--server=" + kUpstream.description() + "#" + std::to_string(upstreamPort_),
                  "--dns-forward-max=64"});
    if (problem_) return false;
    // The dead exit: bound, never read.
    deadExit_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at = Sockets::inetAddress(kDeadExit, upstreamPort_);
    ::bind(deadExit_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    return true;
  }

  // Stops what a start that did not finish left running.
  void stopStarted() {
    ours_.reset();
    deadExit_.reset();
    stopDnsmasqs();
  }

  // dnsmasq runs detached (not our child) and removes its pid file as it
  // ends: the folder is removed only once those files are gone, or one may
  // vanish under remove_all and leave the folder behind.
  void stopDnsmasqs() {
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const std::string& file : pidFiles_)
      while (std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids_.clear();
    pidFiles_.clear();
  }

  void startDnsmasq(const std::string& name, std::vector<std::string> arguments) {
    std::string pidFile = folder_ + "/" + name + ".pid";
    std::vector<std::string> common = {
        "--conf-file=/dev/null", "--no-hosts",     "--no-resolv",          "--no-poll",
        "--bind-interfaces",     "--cache-size=0", "--pid-file=" + pidFile};
    if (::geteuid() == 0) common.push_back("--user=root");
    common.insert(common.end(), arguments.begin(), arguments.end());
    CommandResult result = runner_.run(*dnsmasq_, common, 10);
    std::ifstream pid(pidFile);
    pid_t number = 0;
    if (result.status != 0 || !(pid >> number) || number <= 1) {
      problem_ = name + " dnsmasq did not start: " + result.combinedOutput();
      return;
    }
    pids_.push_back(number);
    pidFiles_.push_back(pidFile);
  }

  DirectCommandRunner runner_;
  std::optional<std::string> dnsperf_, setsid_, dnsmasq_, problem_;
  std::string folder_;
  std::uint16_t upstreamPort_ = 0, port_ = 0;
  std::vector<pid_t> pids_;
  std::vector<std::string> pidFiles_;
  FileDescriptor deadExit_;
  std::unique_ptr<ForwarderProcess> ours_;
};

enum class Side { upstream, reference, ours };

// The short form's floor for our throughput row, as a share of dnsmasq's.
constexpr double kThroughputFloor = 0.5;

// dnsmasq's figures of this run, for our rows.
std::map<std::string, double>& referenceFigures() {
  static std::map<std::string, double> figures;
  return figures;
}

std::pair<IPv4Address, std::uint16_t> target(ForwarderBenchLab& lab, Side side) {
  switch (side) {
    case Side::upstream:
      return {kUpstream, lab.upstreamPort()};
    case Side::reference:
      return {kReference, lab.referencePort()};
    case Side::ours:
      return {kOurs, lab.port()};
  }
  return {kOurs, lab.port()};
}

void BM_Throughput(benchmark::State& state, Side side) {
  ForwarderBenchLab& lab = ForwarderBenchLab::shared();
  if (lab.problem()) {
    state.SkipWithError(lab.problem()->c_str());
    return;
  }
  lab.forwardToUpstream();
  // CPU time per answered query: unlike the rate, it hardly moves when
  // other work shares the machine.
  auto cpuSeconds = [&] {
    switch (side) {
      case Side::upstream:
        return cpuSecondsOf(lab.upstreamPid());
      case Side::reference:
        return cpuSecondsOf(lab.referencePid());
      case Side::ours:
        return cpuSecondsOf(lab.oursPid());
    }
    return 0.0;
  };
  Dnsperf figures;
  double cpu = 0;
  const auto measure = [&] {
    auto [address, port] = target(lab, side);
    double before = cpuSeconds();
    figures = lab.run(address, port, lab.queries(), runSeconds(), {"-q", "50"});
    cpu = cpuSeconds() - before;
  };
  double firstQPS = 0;
  for (auto _ : state) {
    measure();
    // A rate under the floor is measured once more before the row fails:
    // a burst of other work on the machine lands on one short window, a
    // slow forwarder on both.
    if (side == Side::ours && figures.qps < kThroughputFloor * referenceFigures()["qps"]) {
      firstQPS = figures.qps;
      measure();
    }
    state.SetIterationTime(runSeconds());
  }
  if (firstQPS > 0) state.counters["first_qps"] = firstQPS;
  state.counters["qps"] = figures.qps;
  state.counters["lost"] = static_cast<double>(figures.lost);
  double cpuPerQuery =
      figures.completed > 0 ? cpu * 1e6 / static_cast<double>(figures.completed) : 0;
  state.counters["cpu_us_per_q"] = cpuPerQuery;
  if (side == Side::reference) {
    referenceFigures()["cpu"] = cpuPerQuery;
    referenceFigures()["qps"] = figures.qps;
    referenceFigures()["lost"] = static_cast<double>(figures.lost);
  }
  if (side == Side::ours) {
    double reference = referenceFigures()["qps"];
    state.counters["dnsmasq_qps"] = reference;
    state.counters["x_dnsmasq"] = reference > 0 ? figures.qps / reference : 0;
    state.counters["dnsmasq_cpu_us_per_q"] = referenceFigures()["cpu"];
    state.counters["dnsmasq_lost"] = referenceFigures()["lost"];
    // Full load on a shared machine may lose a query to either side; the
    // row fails on more than dnsmasq lost beside it plus one in 10,000.
    const double lostAllowed =
        referenceFigures()["lost"] + static_cast<double>(figures.sent) / 10000;
    if (static_cast<double>(figures.lost) > lostAllowed ||
        figures.qps < kThroughputFloor * reference) {
      const std::string why =
          "below half of dnsmasq's queries per second, or queries lost: " +
          std::to_string(static_cast<long>(figures.qps)) + " per second (dnsmasq " +
          std::to_string(static_cast<long>(reference)) + "), " + std::to_string(figures.lost) +
          " of " + std::to_string(figures.sent) + " lost (dnsmasq " +
          std::to_string(static_cast<long>(referenceFigures()["lost"])) + ")";
      state.SkipWithError(why.c_str());
    }
  }
}

void BM_Latency(benchmark::State& state, Side side) {
  ForwarderBenchLab& lab = ForwarderBenchLab::shared();
  if (lab.problem()) {
    state.SkipWithError(lab.problem()->c_str());
    return;
  }
  lab.forwardToUpstream();
  Dnsperf figures;
  for (auto _ : state) {
    auto [address, port] = target(lab, side);
    figures = lab.run(address, port, lab.queries(), runSeconds(), {"-Q", "2000", "-q", "64", "-v"});
    state.SetIterationTime(runSeconds());
  }
  state.counters["p50_ms"] = figures.percentile(0.50) * 1000;
  state.counters["p90_ms"] = figures.percentile(0.90) * 1000;
  state.counters["p99_ms"] = figures.percentile(0.99) * 1000;
  state.counters["lost"] = static_cast<double>(figures.lost);
  if (side == Side::reference) {
    referenceFigures()["p50"] = figures.percentile(0.50) * 1000;
    referenceFigures()["p99"] = figures.percentile(0.99) * 1000;
  }
  if (side == Side::ours) {
    state.counters["dnsmasq_p50_ms"] = referenceFigures()["p50"];
    state.counters["dnsmasq_p99_ms"] = referenceFigures()["p99"];
    if (figures.lost != 0) state.SkipWithError("queries lost");
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Rounds of a side-by-side row: `usual`, or PELORIN_DNS_BENCH_ROUNDS.
std::size_t sideBySideRounds(int usual) {
  const char* text = std::getenv("PELORIN_DNS_BENCH_ROUNDS");
  int rounds = text ? std::atoi(text) : usual;
  return static_cast<std::size_t>(std::max(rounds, 1));
}

// Each figure's median over the rounds, with its range as <name>_min and
// <name>_max.
void countRounds(benchmark::State& state,
                 const std::map<std::string, std::vector<double>>& figures) {
  for (const auto& [name, values] : figures) {
    if (values.empty()) continue;
    state.counters[name] = median(values);
    state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
    state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
  }
}

// dnsmasq and ours under the same load at the same time: in each round one
// dnsperf per side, the same arguments and query file, both started
// together, so that whatever else the machine does meets both alike (runs
// one after the other met different moments of a busy machine, and their
// ratio swung more than the difference measured). A round's run is 3 s
// (4 s with the full runs): at 2,000 queries per second its p99 stands on
// 60 or more slower queries, not a handful. Thirteen rounds: one round's
// ratio of the two p99s swings by a third either way on a busy machine,
// and in four two-core runs of one build the median of seven went above
// 1.0 once (0.93-1.02), the median of thirteen did not (0.88-0.98), for
// 18 s more. Printed: each side's percentiles per round (median and range
// over the rounds), the rounds' ratios of ours over dnsmasq's (median and
// range), and the p99 of all rounds' queries together.
void BM_LatencySideBySide(benchmark::State& state) {
  ForwarderBenchLab& lab = ForwarderBenchLab::shared();
  if (lab.problem()) {
    state.SkipWithError(lab.problem()->c_str());
    return;
  }
  lab.forwardToUpstream();
  const double seconds = runSeconds() >= 10 ? 4 : 3;
  const std::size_t rounds = sideBySideRounds(13);
  std::map<std::string, std::vector<double>> figures;
  std::map<Side, Dnsperf> pooled;
  std::map<Side, long> completed;
  long lost = 0;
  const double oursCPU = cpuSecondsOf(lab.oursPid());
  const double referenceCPU = cpuSecondsOf(lab.referencePid());
  for (auto _ : state) {
    for (std::size_t round = 0; round < rounds; ++round) {
      auto load = [&](Side side) {
        auto [address, port] = target(lab, side);
        return lab.run(address, port, lab.queries(), seconds, {"-Q", "2000", "-q", "64", "-v"});
      };
      // Which side's dnsperf is started first alternates.
      const Side first = round % 2 == 0 ? Side::reference : Side::ours;
      const Side second = first == Side::ours ? Side::reference : Side::ours;
      auto firstRun = std::async(std::launch::async, load, first);
      std::map<Side, Dnsperf> runs;
      runs[second] = load(second);
      runs[first] = firstRun.get();
      for (auto& [side, run] : runs) {
        const std::string prefix = side == Side::ours ? "" : "dnsmasq_";
        figures[prefix + "p50_ms"].push_back(run.percentile(0.50) * 1000);
        figures[prefix + "p90_ms"].push_back(run.percentile(0.90) * 1000);
        figures[prefix + "p99_ms"].push_back(run.percentile(0.99) * 1000);
        if (side == Side::ours) lost += std::max(run.lost, 0L) + (run.completed <= 0 ? 1 : 0);
        completed[side] += std::max(run.completed, 0L);
        std::vector<double>& all = pooled[side].latencies;
        all.insert(all.end(), run.latencies.begin(), run.latencies.end());
      }
      const double reference = runs[Side::reference].percentile(0.99);
      if (reference > 0)
        figures["p99_x_dnsmasq"].push_back(runs[Side::ours].percentile(0.99) / reference);
    }
    state.SetIterationTime(seconds * static_cast<double>(rounds));
  }
  countRounds(state, figures);
  // CPU time per answered query at this rate (each wake-up carries one or
  // two queries, not a batch as under full load).
  auto perQuery = [&](double cpu, Side side) {
    return completed[side] > 0 ? cpu * 1e6 / static_cast<double>(completed[side]) : 0;
  };
  state.counters["cpu_us_per_q"] = perQuery(cpuSecondsOf(lab.oursPid()) - oursCPU, Side::ours);
  state.counters["dnsmasq_cpu_us_per_q"] =
      perQuery(cpuSecondsOf(lab.referencePid()) - referenceCPU, Side::reference);
  const double pooledOurs = pooled[Side::ours].percentile(0.99) * 1000;
  const double pooledReference = pooled[Side::reference].percentile(0.99) * 1000;
  state.counters["all_p99_ms"] = pooledOurs;
  state.counters["dnsmasq_all_p99_ms"] = pooledReference;
  state.counters["all_p99_x_dnsmasq"] = pooledReference > 0 ? pooledOurs / pooledReference : 0;
  state.counters["queries_per_round"] = 2000 * seconds;
  state.counters["rounds"] = static_cast<double>(rounds);
  state.counters["lost"] = static_cast<double>(lost);
  if (lost != 0) state.SkipWithError("queries lost");
}

// Throughput the same way: rounds in turns, medians and ranges of each side.
void BM_ThroughputSideBySide(benchmark::State& state) {
  ForwarderBenchLab& lab = ForwarderBenchLab::shared();
  if (lab.problem()) {
    state.SkipWithError(lab.problem()->c_str());
    return;
  }
  lab.forwardToUpstream();
  const double seconds = std::max(1.0, std::floor(runSeconds() / 3));
  const std::size_t rounds = sideBySideRounds(7);
  std::map<std::string, std::vector<double>> figures;
  long lost = 0;
  for (auto _ : state) {
    for (std::size_t round = 0; round < rounds; ++round) {
      std::map<Side, double> qps;
      for (int turn = 0; turn < 2; ++turn) {
        const Side side = (turn == 0) == (round % 2 == 0) ? Side::reference : Side::ours;
        auto [address, port] = target(lab, side);
        auto cpuSeconds = [&] {
          return cpuSecondsOf(side == Side::ours ? lab.oursPid() : lab.referencePid());
        };
        double before = cpuSeconds();
        Dnsperf run = lab.run(address, port, lab.queries(), seconds, {"-q", "50"});
        double cpu = cpuSeconds() - before;
        const std::string prefix = side == Side::ours ? "" : "dnsmasq_";
        figures[prefix + "qps"].push_back(run.qps);
        if (run.completed > 0)
          figures[prefix + "cpu_us_per_q"].push_back(cpu * 1e6 /
                                                     static_cast<double>(run.completed));
        if (side == Side::ours) lost += std::max(run.lost, 0L) + (run.completed <= 0 ? 1 : 0);
        qps[side] = run.qps;
      }
      if (qps[Side::reference] > 0)
        figures["x_dnsmasq"].push_back(qps[Side::ours] / qps[Side::reference]);
    }
    state.SetIterationTime(seconds * 2 * static_cast<double>(rounds));
  }
  countRounds(state, figures);
  state.counters["rounds"] = static_cast<double>(rounds);
  state.counters["lost"] = static_cast<double>(lost);
  if (lost != 0) state.SkipWithError("queries lost");
}

// The exit upstream silent under a flood; the direct zone still answers at
// once and the self-test too.
void BM_IsolationFromADeadExit(benchmark::State& state) {
  ForwarderBenchLab& lab = ForwarderBenchLab::shared();
  if (lab.problem()) {
    state.SkipWithError(lab.problem()->c_str());
    return;
  }
  lab.forwardToDeadExit();
  Dnsperf direct;
  double selfTestMs = 0;
  bool selfTest = false;
  for (auto _ : state) {
    auto flood = std::async(std::launch::async, [&] {
      return lab.run(kOurs, lab.port(), lab.queries(), runSeconds(), {"-q", "200"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::tie(selfTest, selfTestMs) = lab.selfTest();
    direct = lab.run(kOurs, lab.port(), lab.directQueries(), runSeconds() - 1, {"-Q", "200", "-v"});
    flood.get();
    state.SetIterationTime(runSeconds());
  }
  lab.forwardToUpstream();
  state.counters["direct_p99_ms"] = direct.percentile(0.99) * 1000;
  state.counters["direct_lost"] = static_cast<double>(direct.lost);
  state.counters["selftest_ms"] = selfTestMs;
  state.counters["aim_p99_ms"] = 5;
  if (!selfTest || direct.lost != 0 || direct.completed <= 0) {
    state.SkipWithError("a direct query or the self-test went unanswered while the exit was dead");
  }
}

BENCHMARK_CAPTURE(BM_Throughput, upstream_alone, Side::upstream)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Throughput, dnsmasq, Side::reference)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Throughput, pelorin, Side::ours)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Latency, dnsmasq, Side::reference)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Latency, pelorin, Side::ours)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ThroughputSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LatencySideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IsolationFromADeadExit)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pelorin
