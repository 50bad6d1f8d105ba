// Composing the direct list: n set entries against 50 internal connections.
// The cost must grow like n log n: 200,000 entries may take at most 15 times
// as long as 20,000.

#include <benchmark/benchmark.h>

#include <random>

#include "core/validation/direct_list_composer.h"

namespace pelorin {
namespace {

std::string dotted(std::uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

// 50 connections with 20 networks and 5 domains each, and one own set of
// `entries` items: networks of every size and domains, with repeats.
PelorinConfiguration configurationWith(std::size_t entries) {
  std::mt19937 random(7);
  PelorinConfiguration configuration;
  for (int p = 0; p < 50; ++p) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = "Corp " + std::to_string(p);
    profile.host = "198.51.100." + std::to_string(p + 1);
    for (int n = 0; n < 20; ++n)
      profile.addresses.push_back("10." + std::to_string(p) + "." + std::to_string(n) + ".0/24");
    for (int d = 0; d < 5; ++d)
      profile.domains.push_back("host" + std::to_string(d) + ".corp" + std::to_string(p) + ".test");
    configuration.profiles.push_back(std::move(profile));
  }
  OwnDirectSet set{UUID::random(), "Big", true, {}};
  set.entries.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    if (i % 4 == 3) {
      set.entries.push_back({"site" + std::to_string(random() % entries) + ".example", ""});
      continue;
    }
    const int prefix = 16 + static_cast<int>(random() % 17);
    const std::uint32_t address =
        (0x0B000000u + static_cast<std::uint32_t>(random() % 0x70000000u)) &
        (prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix));
    set.entries.push_back({dotted(address) + "/" + std::to_string(prefix), ""});
  }
  configuration.direct.ownSets = {std::move(set)};
  return configuration;
}

void BM_ComposeDirectList(benchmark::State& state) {
  const PelorinConfiguration configuration =
      configurationWith(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(DirectListComposer::compose(configuration));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ComposeDirectList)
    ->Arg(20'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace pelorin
