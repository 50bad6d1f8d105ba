// What one line costs the daemon's sessions, hostile lines beside normal
// frames: time per line and the peak of heap memory while it is read and
// answered, also as a multiple of the line's bytes. The last benchmark sends
// the hostile lines on 32 connections at once.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/config/pelorin_configuration.h"
#include "core/json/json_text.h"
#include "core/protocol/daemon_framing.h"
#include "core/protocol/daemon_sessions.h"

// Heap accounting for this program: bytes in use now and the highest since
// the last reset.
namespace {

std::atomic<std::size_t> heapInUse{0};
std::atomic<std::size_t> heapPeak{0};

void* counted(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t now =
      heapInUse.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

// The replaced global allocator below hands out malloc's blocks, so the
// compiler's new/free pairing check does not apply to it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void uncounted(void* block) {
  if (block == nullptr) return;
  heapInUse.fetch_sub(malloc_usable_size(block));
  std::free(block);
}
#pragma GCC diagnostic pop

}  // namespace

void* operator new(std::size_t size) {
  return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size) {
  return counted(std::malloc(size == 0 ? 1 : size));
}
void operator delete(void* block) noexcept {
  uncounted(block);
}
void operator delete[](void* block) noexcept {
  uncounted(block);
}
void operator delete(void* block, std::size_t) noexcept {
  uncounted(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  uncounted(block);
}

namespace pelorin {
namespace {

constexpr std::size_t kLineBytes = 8 * 1024 * 1024;

// Hands the session a fixed list of lines, each as a fresh string as the
// socket's line buffer does, then reports the peer gone. Answers are counted.
class ScriptConnection : public DaemonClientConnection {
 public:
  explicit ScriptConnection(const std::vector<const std::string*>& lines)
      : lines_(lines.begin(), lines.end()) {}

  std::string peerDescription() const override { return "uid 1000, gid 1000"; }
  std::uint32_t peerUID() const override { return 1000; }
  DaemonReadResult readLine(double) override {
    if (lines_.empty()) return DaemonReadResult::closed();
    std::string line = *lines_.front();
    lines_.pop_front();
    return DaemonReadResult::line(std::move(line));
  }
  void send(std::string, std::int64_t, double) override { ++answers; }
  void closeAfterWrites() override {}
  void shutDown() override {}

  std::atomic<int> answers{0};

 private:
  std::deque<const std::string*> lines_;
};

// Answers every request it is given with {"ok":{}}.
class OKHandler : public DaemonRequestHandler {
 public:
  std::optional<DaemonRequest> decode(const JSONValue&, std::uint32_t) override {
    return DaemonRequest{true, [](DaemonReply reply) {
                           reply(JSONValue{{"ok", JSONValue::object()}});
                         }};
  }
};

DaemonSessions& sessions() {
  static DaemonSessions shared(DaemonSessionLimits{}, std::make_shared<OKHandler>(), nullptr);
  return shared;
}

std::string withoutLineFeed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string requestLine(JSONValue body) {
  DaemonFrame frame;
  frame.id = 1;
  frame.v = DaemonFrame::kEnvelopeVersion;
  frame.request = std::move(body);
  return withoutLineFeed(DaemonFraming::encode(frame));
}

// A configuration of the size people keep: 100 connections, 100 exits, a
// direct list of 20000 entries (about 1.5 MB as a frame).
std::string configurationLine() {
  PelorinConfiguration configuration;
  for (int i = 0; i < 100; ++i) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = "Офис " + std::to_string(i);
    profile.host = "vpn" + std::to_string(i) + ".example.com";
    profile.username = "user" + std::to_string(i);
    for (int k = 0; k < 10; ++k)
      profile.addresses.push_back("10." + std::to_string(i) + "." + std::to_string(k) + ".0/24");
    profile.domains = {"corp" + std::to_string(i) + ".example", "intra.example"};
    configuration.profiles.push_back(std::move(profile));
    ExitProfile exit = ExitProfile::makeNew();
    exit.name = "Выход " + std::to_string(i);
    exit.endpointHost = "203.0.113." + std::to_string(i % 250);
    exit.serverPublicKey = std::string(43, 'K') + "=";
    configuration.exits.push_back(std::move(exit));
  }
  OwnDirectSet set{DirectSettings::defaultOwnSetID, "Мои записи", true, {}};
  for (int i = 0; i < 20000; ++i) {
    set.entries.push_back(
        DirectEntry{"site" + std::to_string(i) + ".example.org", i % 5 == 0 ? "заметка" : ""});
  }
  configuration.direct.ownSets.push_back(std::move(set));
  return requestLine(JSONValue{
      {"applyConfiguration", {{"_0", configuration.toJSON(JSONDates::secondsSince1970)}}}});
}

// Arrays nested as deep as an 8 MiB line allows, with an id before them.
std::string depthBombLine() {
  const std::string head = R"({"id":7,"request":{"probe":{"_0":)";
  const std::string tail = "}}}";
  const std::size_t depth = (kLineBytes - head.size() - tail.size()) / 2;
  return head + std::string(depth, '[') + std::string(depth, ']') + tail;
}

// The widest shallow frame: as many empty objects as 8 MiB holds.
std::string emptyObjectsLine() {
  const std::string head = R"({"id":8,"request":{"probe":{"_0":[)";
  const std::string tail = "{}]}}}";
  std::string line = head;
  line.reserve(kLineBytes);
  while (line.size() + 3 + tail.size() <= kLineBytes) line += "{},";
  return line + tail;
}

std::string longStringLine() {
  const std::string head = R"({"id":9,"request":{"probe":{"_0":")";
  const std::string tail = "\"}}}";
  return head + std::string(kLineBytes - head.size() - tail.size(), 'x') + tail;
}

struct Lines {
  std::string hello =
      requestLine(JSONValue{{"hello", {{"clientVersion", "1.0"}, {"language", "ru"}}}});
  std::string configuration = configurationLine();
  std::string depthBomb = depthBombLine();
  std::string brackets = std::string(kLineBytes, '[');
  std::string emptyObjects = emptyObjectsLine();
  std::string longString = longStringLine();
};

const Lines& lines() {
  static const Lines shared;
  return shared;
}

void reportMemory(benchmark::State& state, std::size_t before, std::size_t lineBytes) {
  const double peak = static_cast<double>(heapPeak.load() - before);
  state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["peak_per_line_byte"] = peak / static_cast<double>(lineBytes);
  state.counters["line_KiB"] = static_cast<double>(lineBytes) / 1024.0;
}

void serveOneLine(benchmark::State& state, const std::string& line) {
  const std::size_t before = heapInUse.load();
  heapPeak.store(before);
  for (auto _ : state) {
    auto connection = std::make_shared<ScriptConnection>(std::vector<const std::string*>{&line});
    sessions().serve(connection);
    if (connection->answers != 1) state.SkipWithError("the line was not answered once");
  }
  reportMemory(state, before, line.size());
}

// The reference: the configuration's bytes parsed by the JSON library alone.
void BM_BareParseOfTheConfiguration(benchmark::State& state) {
  const std::string& line = lines().configuration;
  const std::size_t before = heapInUse.load();
  heapPeak.store(before);
  for (auto _ : state) benchmark::DoNotOptimize(parseJSON(line));
  reportMemory(state, before, line.size());
}
BENCHMARK(BM_BareParseOfTheConfiguration)->Unit(benchmark::kMillisecond);

void BM_NormalHello(benchmark::State& state) {
  serveOneLine(state, lines().hello);
}
void BM_NormalConfiguration(benchmark::State& state) {
  serveOneLine(state, lines().configuration);
}
void BM_HostileDepthBomb(benchmark::State& state) {
  serveOneLine(state, lines().depthBomb);
}
void BM_HostileBrackets(benchmark::State& state) {
  serveOneLine(state, lines().brackets);
}
void BM_HostileEmptyObjects(benchmark::State& state) {
  serveOneLine(state, lines().emptyObjects);
}
void BM_HostileLongString(benchmark::State& state) {
  serveOneLine(state, lines().longString);
}
BENCHMARK(BM_NormalHello)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalConfiguration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileDepthBomb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileBrackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileEmptyObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLongString)->Unit(benchmark::kMillisecond);

// 32 connections at once, each sending a depth bomb, 8 MiB of "[" and a
// hello; the memory is that of all of them together, per byte of their lines.
void BM_ThirtyTwoHostileConnections(benchmark::State& state) {
  constexpr int kConnections = 32;
  const Lines& shared = lines();
  const std::size_t before = heapInUse.load();
  heapPeak.store(before);
  for (auto _ : state) {
    std::vector<std::shared_ptr<ScriptConnection>> connections;
    for (int i = 0; i < kConnections; ++i) {
      connections.push_back(std::make_shared<ScriptConnection>(
          std::vector<const std::string*>{&shared.depthBomb, &shared.brackets, &shared.hello}));
    }
    std::vector<std::thread> threads;
    for (const auto& connection : connections)
      threads.emplace_back([connection] { sessions().serve(connection); });
    for (std::thread& thread : threads) thread.join();
    for (const auto& connection : connections) {
      if (connection->answers != 3) state.SkipWithError("a connection was not answered");
    }
  }
  reportMemory(state, before, kConnections * (shared.depthBomb.size() + shared.brackets.size()));
}
BENCHMARK(BM_ThirtyTwoHostileConnections)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelorin
