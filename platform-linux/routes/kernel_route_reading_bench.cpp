// The route manager's two readings of the kernel over rtnetlink, in a
// private network namespace whose overlay table holds 10,000 routes:
//
//   kernel_listing   one reading of every IPv4 route, rule and link
//                    (NetlinkRouteListing), as each reading of the table
//   kernel_asking    one question of where an address goes
//                    (NetlinkRouteAsking), as each lookup
//
// Needs root (it makes the namespace `pelkread-<pid>` with a veth pair
// inside and removes it at the end); the readings run on a thread that
// entered it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_descriptor.h"
#include "platform-linux/network/linux_tools.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/routes/kernel_route_asking.h"
#include "platform-linux/routes/kernel_route_listing.h"
#include "testlab/lab_shortfall.h"

namespace pelorin::kernel_route_reading_bench {
namespace {

constexpr int kRoutes = 10000;

// The namespace with its routes, made on first use and removed at exit.
class ReadingSpace {
 public:
  static ReadingSpace& shared() {
    static ReadingSpace space;
    return space;
  }

  const std::string& problem() const { return problem_; }

  // Runs `work` on a thread inside the namespace and gives what it gives.
  template <typename Work>
  auto inside(Work&& work) {
    decltype(work()) result{};
    std::thread thread([&] {
      FileDescriptor space(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
      if (space && ::setns(space.get(), CLONE_NEWNET) == 0) result = work();
    });
    thread.join();
    return result;
  }

  ~ReadingSpace() {
    if (made_) runner_.run(tools_.ip, {"netns", "del", name_}, 10);
  }

 private:
  ReadingSpace() : name_("pelkread-" + std::to_string(::getpid())), tools_(LinuxTools::defaults()) {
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
    if (runner_.run(tools_.ip, {"netns", "add", name_}, 10).status != 0) {
      problem_ = "ip netns add failed";
      return;
    }
    made_ = true;
    const std::string batch = "/tmp/pelorin-bench-reading-" + std::to_string(::getpid());
    {
      std::ofstream file(batch);
      file << "link add read0 type veth peer name read1\n"
              "addr add 192.0.2.2/24 dev read0\n"
              "link set read0 up\nlink set read1 up\nlink set lo up\n"
              "route add default via 192.0.2.1\n";
      for (int index = 0; index < kRoutes; ++index)
        file << "route add 10." << 1 + index / 256 << '.' << index % 256
             << ".0/24 via 192.0.2.1 dev read0 table 5200 proto 157\n";
      file << "rule add pref 5200 table 5200 proto 157\n";
    }
    const bool ready = runner_.run(tools_.ip, {"-n", name_, "-batch", batch}, 60).status == 0;
    std::remove(batch.c_str());
    if (!ready) problem_ = "the namespace's routes did not go in";
  }

  std::string name_;
  LinuxTools tools_;
  PosixCommandRunner runner_;
  std::string problem_;
  bool made_ = false;
};

template <typename Work>
double timed(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_KernelListing(benchmark::State& state) {
  ReadingSpace& space = ReadingSpace::shared();
  if (!space.problem().empty()) return state.SkipWithError(space.problem().c_str());
  NetlinkRouteListing listing;
  std::size_t routes = 0;
  for (auto _ : state) {
    const double seconds = space.inside([&] {
      return timed([&] {
        if (std::optional<RouteSnapshot> snapshot = listing.read())
          routes = snapshot->routes.size();
      });
    });
    state.SetIterationTime(seconds);
  }
  if (routes < kRoutes) state.SkipWithError("the reading did not give every route");
  state.counters["routes"] = static_cast<double>(routes);
}
BENCHMARK(BM_KernelListing)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_KernelAsking(benchmark::State& state) {
  ReadingSpace& space = ReadingSpace::shared();
  if (!space.problem().empty()) return state.SkipWithError(space.problem().c_str());
  NetlinkRouteAsking asking;
  constexpr int kQuestions = 1000;
  int answered = 0;
  for (auto _ : state) {
    const double seconds = space.inside([&] {
      return timed([&] {
        for (int question = 0; question < kQuestions; ++question) {
          const auto destination = IPv4Address::fromOctets(
              10, static_cast<std::uint8_t>(1 + question % 39), static_cast<std::uint8_t>(question),
              static_cast<std::uint8_t>(question));
          answered += asking.ask(destination).has_value() ? 1 : 0;
        }
      });
    });
    state.SetIterationTime(seconds / kQuestions);
  }
  if (answered != kQuestions * static_cast<int>(state.iterations()))
    state.SkipWithError("a question had no answer");
}
BENCHMARK(BM_KernelAsking)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelorin::kernel_route_reading_bench
