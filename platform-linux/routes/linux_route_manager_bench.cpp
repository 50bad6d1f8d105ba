// Installing 10,000 direct routes in a private network namespace, three
// ways in one run, each into an empty overlay table:
//
//   ip_batch      one `ip -force -batch` of the 10,000 lines (the reference)
//   ip_each       one `ip route add` per route (the first 500 timed, the
//                 time scaled to 10,000: each run costs the same, and all
//                 10,000 take minutes)
//   manager       the engine's path: a reconciliation of the 10,000 planned
//                 routes through the Linux route manager (table reading,
//                 overlay rule, throws, one batch)
//   manager_100   then a plan in which 100 of them changed: only those are
//                 touched (the counter `touched` counts the route lines run)
//
// Aim: the manager at most 1.5 times the reference batch and at least 20
// times faster than one `ip` per route. Needs root (it makes the namespace
// `pelbench-<pid>` with a veth pair inside and removes it at the end).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/routing/route_reconciliation.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "testlab/lab_shortfall.h"

namespace pelorin {
namespace {

constexpr int kRoutes = 10000;
constexpr int kChanged = 100;
constexpr int kEachSample = 500;

// Runs `ip` inside the bench namespace (`ip -n`), counting route lines.
class NamespaceIP final : public CommandRunning {
 public:
  explicit NamespaceIP(std::string space) : space_(std::move(space)) {}

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override {
    std::vector<std::string> full{"-n", space_};
    full.insert(full.end(), arguments.begin(), arguments.end());
    if (arguments.size() == 4 && arguments[2] == "-batch") {
      std::ifstream file(arguments[3]);
      std::string line;
      while (std::getline(file, line)) touched_ += line.starts_with("route ") ? 1 : 0;
    } else if (arguments.size() > 2 && arguments[1] == "route" && arguments[2] != "show") {
      ++touched_;
    }
    return runner_.run(executable, full, timeLimitSeconds);
  }

  long takeTouched() { return std::exchange(touched_, 0); }

 private:
  std::string space_;
  PosixCommandRunner runner_;
  long touched_ = 0;
};

// The namespace, made on first use and removed at exit.
class Bench {
 public:
  static Bench& shared() {
    static Bench bench;
    return bench;
  }

  const std::string& problem() const { return problem_; }
  std::shared_ptr<NamespaceIP> ip() const { return ip_; }
  const LinuxTools& tools() const { return tools_; }

  bool run(const std::vector<std::string>& arguments) {
    return ip_->run(tools_.ip, arguments, 60).status == 0;
  }
  void flush() {
    run({"-4", "route", "flush", "table", "5200"});
    run({"-4", "rule", "del", "pref", "5200"});
    ip_->takeTouched();
  }

  ~Bench() {
    if (made_) PosixCommandRunner().run(tools_.ip, {"netns", "del", space_}, 10);
  }

 private:
  Bench() : space_("pelbench-" + std::to_string(::getpid())), tools_(LinuxTools::defaults()) {
    if (::geteuid() != 0) {
      problem_ = "not here: needs root for a network namespace";
      return;
    }
    // Where the lab's namespaces cannot be made (a chroot into a plain
    // folder), neither can this one's.
    if (const auto error = testlab::labBenchmarkError()) {
      problem_ = *error;
      return;
    }
    PosixCommandRunner runner;
    if (runner.run(tools_.ip, {"netns", "add", space_}, 10).status != 0) {
      problem_ = "ip netns add failed";
      return;
    }
    made_ = true;
    ip_ = std::make_shared<NamespaceIP>(space_);
    const bool ready = run({"link", "add", "bench0", "type", "veth", "peer", "name", "bench1"}) &&
                       run({"addr", "add", "192.0.2.2/24", "dev", "bench0"}) &&
                       run({"link", "set", "bench0", "up"}) &&
                       run({"link", "set", "bench1", "up"}) && run({"link", "set", "lo", "up"}) &&
                       run({"route", "add", "default", "via", "192.0.2.1"});
    if (!ready) problem_ = "the namespace's link did not come up";
  }

  std::string space_;
  LinuxTools tools_;
  std::shared_ptr<NamespaceIP> ip_;
  std::string problem_;
  bool made_ = false;
};

IPv4Network destination(int index) {
  return *IPv4Network::checked(
      IPv4Address::fromOctets(10, static_cast<std::uint8_t>(1 + index / 256),
                              static_cast<std::uint8_t>(index % 256), 0),
      24);
}

std::vector<PlannedRoute> plannedRoutes(int changedFrom) {
  const RouteSpec::Target router =
      RouteSpec::Target::gateway(IPv4Address::fromOctets(192, 0, 2, 1));
  std::vector<PlannedRoute> planned;
  for (int index = 0; index < kRoutes; ++index) {
    // The changed routes move to other networks.
    const int network = index < changedFrom ? index : index + kRoutes;
    planned.push_back({{destination(network), router}, RoutePurpose::direct()});
  }
  return planned;
}

std::string routeLine(int index) {
  return "route add " + destination(index).description() +
         " via 192.0.2.1 dev bench0 table 5200 proto 157";
}

// Seconds of each way, for the ratios printed on the manager's rows.
double referenceBatchSeconds = 0;
double eachSeconds = 0;

template <typename Work>
double timed(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IPBatch(benchmark::State& state) {
  Bench& bench = Bench::shared();
  if (!bench.problem().empty()) return state.SkipWithError(bench.problem().c_str());
  const std::string path = "/tmp/pelorin-bench-routes-" + std::to_string(::getpid()) + ".batch";
  {
    std::ofstream file(path);
    for (int index = 0; index < kRoutes; ++index) file << routeLine(index) << '\n';
  }
  double total = 0;
  for (auto _ : state) {
    bench.flush();
    const double seconds = timed([&] {
      if (!bench.run({"-4", "-force", "-batch", path})) state.SkipWithError("ip -batch failed");
    });
    state.SetIterationTime(seconds);
    total += seconds;
  }
  std::remove(path.c_str());
  referenceBatchSeconds = total / static_cast<double>(state.iterations());
  state.counters["routes"] = kRoutes;
}
BENCHMARK(BM_IPBatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IPEach(benchmark::State& state) {
  Bench& bench = Bench::shared();
  if (!bench.problem().empty()) return state.SkipWithError(bench.problem().c_str());
  double total = 0;
  for (auto _ : state) {
    bench.flush();
    const double seconds =
        timed([&] {
          for (int index = 0; index < kEachSample; ++index) {
            if (!bench.run({"-4", "route", "add", destination(index).description(), "via",
                            "192.0.2.1", "dev", "bench0", "table", "5200", "proto", "157"})) {
              state.SkipWithError("ip route add failed");
              break;
            }
          }
        }) *
        kRoutes / kEachSample;
    state.SetIterationTime(seconds);
    total += seconds;
  }
  eachSeconds = total / static_cast<double>(state.iterations());
  state.counters["routes"] = kRoutes;
}
BENCHMARK(BM_IPEach)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

std::shared_ptr<LinuxRouteManager> manager(Bench& bench) {
  return std::make_shared<LinuxRouteManager>(
      bench.ip(), bench.tools(), [](const std::string& name) { return name == "bench0"; },
      [](const std::string&) {}, now);
}

const RouteReconciliation::VerifyChoice kNoRepair = [](const RoutePurpose&) { return false; };

void BM_ManagerReconcile(benchmark::State& state) {
  Bench& bench = Bench::shared();
  if (!bench.problem().empty()) return state.SkipWithError(bench.problem().c_str());
  const std::vector<PlannedRoute> planned = plannedRoutes(kRoutes);
  double total = 0;
  double touched = 0;
  for (auto _ : state) {
    bench.flush();
    RouteReconciler reconciler(manager(bench));
    ReconcileReport report;
    const double seconds = timed([&] {
      report = RouteReconciliation::reconcile(reconciler, planned, std::nullopt, kNoRepair);
    });
    touched += static_cast<double>(bench.ip()->takeTouched());
    if (report.added.size() != planned.size() || !report.failed.empty())
      state.SkipWithError("not every route was installed");
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double average = total / static_cast<double>(state.iterations());
  state.counters["routes"] = kRoutes;
  state.counters["touched"] = touched / static_cast<double>(state.iterations());
  char label[160];
  std::snprintf(label, sizeof label,
                "%.2fx ip_batch (aim <= 1.5), %.1fx faster than ip_each (aim >= 20)",
                referenceBatchSeconds > 0 ? average / referenceBatchSeconds : 0.0,
                average > 0 ? eachSeconds / average : 0.0);
  state.SetLabel(label);
}
BENCHMARK(BM_ManagerReconcile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ManagerChange100(benchmark::State& state) {
  Bench& bench = Bench::shared();
  if (!bench.problem().empty()) return state.SkipWithError(bench.problem().c_str());
  const std::vector<PlannedRoute> first = plannedRoutes(kRoutes);
  const std::vector<PlannedRoute> second = plannedRoutes(kRoutes - kChanged);
  double touched = 0;
  for (auto _ : state) {
    bench.flush();
    RouteReconciler reconciler(manager(bench));
    RouteReconciliation::reconcile(reconciler, first, std::nullopt, kNoRepair);
    bench.ip()->takeTouched();
    const double seconds = timed([&] {
      const ReconcileReport report =
          RouteReconciliation::reconcile(reconciler, second, std::nullopt, kNoRepair);
      if (report.added.size() != kChanged || report.removed.size() != kChanged)
        state.SkipWithError("the change did not add and remove exactly the changed routes");
    });
    touched += static_cast<double>(bench.ip()->takeTouched());
    state.SetIterationTime(seconds);
  }
  state.counters["changed"] = kChanged;
  state.counters["touched"] = touched / static_cast<double>(state.iterations());
  state.SetLabel("touched counts route lines: 100 removed + 100 added");
}
BENCHMARK(BM_ManagerChange100)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
