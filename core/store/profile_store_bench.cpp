// Loading and saving a large profiles.json, against a bare parse of the same
// bytes: the load should cost no more than about three bare parses. A save
// looks at the file it replaces first; against a bare encode and write it
// should cost little more.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json/json_text.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"

namespace pelorin {
namespace {

// Alternates over 200 steps, which gives 100 internal profiles with ten addresses each and 100
// exits, then adds one set of 20000 direct entries.
PelorinConfiguration largeConfiguration() {
  PelorinConfiguration configuration;
  for (int i = 0; i < 200; ++i) {
    if (i % 2 == 0) {
      InternalProfile profile = InternalProfile::makeNew();
      profile.name = "Офис " + std::to_string(i);
      profile.host = "vpn" + std::to_string(i) + ".example.com";
      profile.username = "user" + std::to_string(i);
      profile.trustedCertificates = {std::string(64, 'a')};
      for (int k = 0; k < 10; ++k)
        profile.addresses.push_back("10." + std::to_string(i) + "." + std::to_string(k) + ".0/24");
      profile.domains = {"corp" + std::to_string(i) + ".example", "intra.example"};
      profile.checkOverrides.set(CheckOverride::off, CheckKind::tcpProbe);
      configuration.profiles.push_back(std::move(profile));
    } else {
      ExitProfile exit = ExitProfile::makeNew();
      exit.name = "Выход " + std::to_string(i);
      exit.endpointHost = "203.0.113." + std::to_string(i % 250);
      exit.serverPublicKey = std::string(43, 'K') + "=";
      configuration.exits.push_back(std::move(exit));
    }
  }
  OwnDirectSet set{DirectSettings::defaultOwnSetID, "Мои записи", true, {}};
  for (int i = 0; i < 20000; ++i) {
    std::string value =
        i % 2 == 0 ? "site" + std::to_string(i) + ".example.org"
                   : std::to_string(1 + i % 200) + "." + std::to_string(i % 256) + ".0.0/16";
    // One entry in five, 4000 in all, has a note that mixes Cyrillic, a slash and ASCII.
    set.entries.push_back(DirectEntry{value, i % 5 == 0 ? "комментарий / note" : ""});
  }
  configuration.direct.ownSets.push_back(std::move(set));
  return configuration;
}

// `text` is encoded from `configuration`, so the two must stay declared in this order. The process
// id in the folder name keeps runs at the same time apart.
struct Fixture {
  std::string folder;
  std::string path;
  PelorinConfiguration configuration = largeConfiguration();
  std::string text = ProfileStore::encode(configuration);

  Fixture() {
    folder =
        (std::filesystem::temp_directory_path() / ("pelorin-bench-" + std::to_string(::getpid())))
            .string();
    path = folder + "/pelorin/profiles.json";
    std::filesystem::create_directories(folder + "/pelorin");
    LocalFileStore().writeText(text, path, 0600);
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

// Built on the first call and shared by the benchmarks; its destructor removes the folder at
// normal exit.
Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void BM_BareParse(benchmark::State& state) {
  // Fetched before the loop, so that building the fixture is not timed.
  const std::string& text = fixture().text;
  for (auto _ : state) benchmark::DoNotOptimize(parseJSON(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_ProfileStoreLoad(benchmark::State& state) {
  ProfileStore store(fixture().path, std::make_shared<LocalFileStore>());
  for (auto _ : state) {
    ConfigurationLoad load = store.load();
    // A file that fails to load would be timed as a much shorter job, so the run is marked as an
    // error.
    if (!load.asLoaded()) state.SkipWithError("the file did not load");
    benchmark::DoNotOptimize(load);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().text.size()));
}
BENCHMARK(BM_ProfileStoreLoad)->Unit(benchmark::kMillisecond);

void BM_ProfileStoreSave(benchmark::State& state) {
  ProfileStore store(fixture().path, std::make_shared<LocalFileStore>());
  // The fixture has already written the file, so even the first save finds one to check.
  for (auto _ : state) store.save(fixture().configuration);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().text.size()));
}
BENCHMARK(BM_ProfileStoreSave)->Unit(benchmark::kMillisecond);

void BM_BareEncodeAndWrite(benchmark::State& state) {
  LocalFileStore files;
  // Writes the same text to the same path with the same mode as the store does, but without the
  // check and the folder creation, so the gap between the two timings is the price of those.
  for (auto _ : state)
    files.writeText(ProfileStore::encode(fixture().configuration), fixture().path, 0600);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().text.size()));
}
BENCHMARK(BM_BareEncodeAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
