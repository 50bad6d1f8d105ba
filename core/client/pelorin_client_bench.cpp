// What one refresh with an unchanged snapshot costs the agent, beside the
// bare decode of that snapshot's reply frame (the reference): 200
// connections and 20,000 direct-to-internet entries. The refresh decodes the
// same frame through a transport stand-in, so the difference is the
// client's own work (storing, comparing, digests); the counter "x_decode"
// gives the refresh as a multiple of the decode, which must stay at most 2.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/client/pelorin_client.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/protocol/configuration_digest.h"
#include "core/protocol/daemon_framing.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_info.h"

namespace pelorin {
namespace {

constexpr int kConnections = 200;
constexpr int kDirectEntries = 20000;

// The profile ids come from makeNew, so nothing can be rebuilt from the index alone. benchSnapshot
// has to be given this same object to report sessions for the profiles the client holds.
PelorinConfiguration benchConfiguration() {
  PelorinConfiguration configuration;
  for (int index = 0; index < kConnections; ++index) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = "Офис " + std::to_string(index);
    profile.host = "gw" + std::to_string(index) + ".corp.test";
    profile.username = "user";
    configuration.profiles.push_back(profile);
  }
  // benchSnapshot builds its domain names by the same rule, site0.test to site19999.test. Change
  // both loops together, or the snapshot reports entries that the configuration does not have.
  for (int index = 0; index < kDirectEntries; ++index) {
    configuration.directList.domains.push_back("site" + std::to_string(index) + ".test");
  }
  return configuration;
}

EngineSnapshot benchSnapshot(const PelorinConfiguration& configuration) {
  EngineSnapshot snapshot;
  snapshot.helperVersion = std::string(HelperConstants::version);
  for (const InternalProfile& profile : configuration.profiles) {
    SessionSnapshot session;
    session.id = profile.id;
    session.enabled = true;
    snapshot.sessions.push_back(session);
  }
  for (int index = 0; index < kDirectEntries; ++index) {
    DomainStatus domain;
    domain.name = "site" + std::to_string(index) + ".test";
    domain.addresses = {IPv4Address{0xC6336400U + static_cast<std::uint32_t>(index % 250)}};
    snapshot.directDomains.push_back(domain);
  }
  // The client pushes its configuration when the digests differ. Reporting the digest of the very
  // configuration it loads keeps that push out of the measured refresh.
  snapshot.configurationDigest = digest(configuration);
  return snapshot;
}

std::string snapshotFrame(const EngineSnapshot& snapshot) {
  return DaemonFraming::encode(DaemonFrame::reply(
      7, HelperCoding::document(HelperResponse{HelperResponse::Snapshot{snapshot}})));
}

// Takes only a line that holds a reply frame, such as snapshotFrame makes: the frame and its
// response are dereferenced without a check.
HelperResponse decodeReply(const std::string& line) {
  const auto frame = DaemonFraming::decodeFrame(line);
  return HelperCoding::decode<HelperResponse>(*frame->response);
}

// Answers hello at once and every snapshot by decoding the stored frame, as
// the socket transport's reader does.
class FrameTransport final : public HelperTransport {
 public:
  FrameTransport(std::string frame, HelperInfo info)
      : frame_(std::move(frame)), info_(std::move(info)) {}
  // Calls done before returning, so no waiting for a service enters the measurement. Requests
  // other than hello and snapshot are accepted with a plain ok.
  void send(HelperRequest request, Completion done) override {
    if (request.as<HelperRequest::Hello>())
      return done(HelperResponse{HelperResponse::Hello{info_}});
    if (request.as<HelperRequest::Snapshot>()) return done(decodeReply(frame_));
    done(HelperResponse::ok());
  }

 private:
  std::string frame_;
  HelperInfo info_;
};

class NoVault final : public SecretsVault {
 public:
  SecretsBundle load() override { return {}; }
  void save(const SecretsBundle&) override {}
};

// Gives the same configuration at each load and drops what is saved, so no disk work is timed.
class FixedStore final : public ConfigurationStoring {
 public:
  explicit FixedStore(PelorinConfiguration configuration)
      : configuration_(std::move(configuration)) {}
  ConfigurationLoad load() override { return ConfigurationLoad::loaded(configuration_); }
  void save(const PelorinConfiguration&) override {}

 private:
  PelorinConfiguration configuration_;
};

// The order of the fields matters: each initializer reads the field above it, and fields are
// initialized in the order they are declared.
struct Fixture {
  PelorinConfiguration configuration = benchConfiguration();
  EngineSnapshot snapshot = benchSnapshot(configuration);
  std::string frame = snapshotFrame(snapshot);
};

// Built at the first call and shared by both benchmarks, so they time the same frame and its
// costly making stays outside the timed loops.
const Fixture& fixture() {
  static const Fixture made;
  return made;
}

void BM_SnapshotFrameDecode(benchmark::State& state) {
  const Fixture& data = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(decodeReply(data.frame));
  state.SetLabel("reference");
}
BENCHMARK(BM_SnapshotFrameDecode)->Unit(benchmark::kMillisecond);

void BM_RefreshWithUnchangedSnapshot(benchmark::State& state) {
  const Fixture& data = fixture();
  VirtualWorkQueue queue;
  auto client = PelorinClient::make(
      queue, PelorinClient::Parts{std::make_shared<FrameTransport>(
                                      data.frame, HelperInfo{std::string(HelperConstants::version),
                                                             HelperConstants::protocolVersion,
                                                             data.snapshot.configurationDigest}),
                                  std::make_shared<NoVault>(),
                                  std::make_shared<FixedStore>(data.configuration), nullptr,
                                  nullptr, nullptr});
  // The untimed first refresh does the greeting and stores the snapshot. Without it the first
  // timed round would meet a new snapshot rather than an unchanged one.
  client->refresh();
  queue.runUntilIdle();
  // After SkipWithError the timed loop below runs no rounds, so refreshes stays 0 and the counter
  // is not set.
  if (!client->isReady() || !client->snapshot()) state.SkipWithError("no snapshot");

  // The reference, timed beside it on the same frame.
  const auto decodeStart = std::chrono::steady_clock::now();
  constexpr int kDecodes = 5;
  for (int round = 0; round < kDecodes; ++round) benchmark::DoNotOptimize(decodeReply(data.frame));
  const double decodeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - decodeStart).count() /
      kDecodes;

  double refreshSeconds = 0;
  std::int64_t refreshes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // refresh() leaves work on the queue, so the clock stops only after the queue is drained.
    client->refresh();
    queue.runUntilIdle();
    refreshSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++refreshes;
  }
  // Mean refresh time over mean decode time. With 10 refreshes in 0.5 s and a decode of 0.04 s
  // this is 0.05 / 0.04 = 1.25. The condition keeps both divisors above zero.
  if (refreshes > 0 && decodeSeconds > 0)
    state.counters["x_decode"] = refreshSeconds / static_cast<double>(refreshes) / decodeSeconds;
  // The client goes first, then the work it left behind runs while the queue still exists.
  client.reset();
  queue.runUntilIdle();
}
BENCHMARK(BM_RefreshWithUnchangedSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
