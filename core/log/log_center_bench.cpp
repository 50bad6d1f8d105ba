// A connection's log taking the lines of a large direct list's routes, one
// line for each route (10,000 here): written together, against the same
// lines written one call each (what every route's line cost before). The
// files rotate as they would in the service (2 MB, four copies).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log/log_center.h"

namespace pelorin {
namespace {

constexpr int kLines = 10000;
const UUID kConnection = *UUID::parse("11111111-2222-4333-8444-555555555555");

std::vector<std::string> routeLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back("Пелорин: маршрут 11.0." + std::to_string(i / 256) + "." +
                    std::to_string(i % 256) +
                    "/32 via 192.0.2.1 dev client0 поставлен (прямо в интернет)");
  }
  return lines;
}

struct Folder {
  std::string path =
      (std::filesystem::temp_directory_path() / ("pelorin-log-bench-" + std::to_string(::getpid())))
          .string();
  Folder() { std::filesystem::create_directories(path); }
  ~Folder() { std::filesystem::remove_all(path); }
};

void BM_RouteLines(benchmark::State& state, bool together) {
  const Folder folder;
  LogCenter center(folder.path);
  center.setRedactions({"lab-password", "vpn.corp.example"});
  const std::vector<std::string> lines = routeLines();
  for (auto _ : state) {
    if (together) {
      center.appendConnectionLines(kConnection, lines);
    } else {
      for (const std::string& line : lines) center.appendConnection(kConnection, line);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK_CAPTURE(BM_RouteLines, together, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RouteLines, one_call_each, false)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
