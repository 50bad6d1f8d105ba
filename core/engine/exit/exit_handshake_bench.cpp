// Enable to first handshake of the exit, in the routed lab, beside
// `wg-quick up` of the same configuration; both over wireguard-go in user
// space (WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go), against one
// wireguard-go exit server on the lab's server:
//
//   engine     the engine on the client (on its real queue) with the real
//              Linux parts starts the exit: wireguard-go, peer, address and
//              MTU, the two halves, the DNS relay
//   wg_quick   `wg-quick up` of a file with the same key, address, MTU, peer,
//              endpoint and keepalive (AllowedIPs 0.0.0.0/0, no DNS line)
//
// A round ends when the server's control socket shows the peer's first
// handshake; before each the server forgets the peer's session. The two
// alternate, round after round, in one run; printed: both medians and the
// ratio engine / wg_quick (aim: at most 1.2).
//
// Up to the link going up the engine runs 13 programs, several side by
// side: the network probe's readings (addresses, main table, busctl, and
// nmcli about the interface it answered for last time, started first as
// the slowest) beside the routing table's two listings. As soon as the
// readings have named the network (before nmcli's DNS servers) the block
// goes in behind its bypass in one `ip -batch` run, wireguard-go starts,
// the overlay rule and the server's bypass route go in one run (worked out
// from the table read at the start) and the bypass is checked (`ip route
// get`). The tunnel does not wait for nmcli: wg setconf (its key file is not
// flushed to the disk: it is removed at once), ip addr and ip link follow as
// wg-quick does, and only then, with nmcli's answer, the DNS relay and the
// system settings. A command that has closed its output is awaited on its
// process descriptor.
//
// Measured on the shared build machine (optimised build, load 7-12, the
// earlier and the current program alternated four runs each): with the
// relay and the settings (and so nmcli's answer) before the peer, engine
// 34-40 ms beside wg-quick 29-32 ms, median ratio 1.10-1.37; with them
// after the link, engine 20-24 ms beside wg-quick 29-32 ms, ratio 0.65-0.80.
//
// Everything runs in the lab's private namespaces (documentation ranges
// only). Without root or one of the programs the benchmark is skipped and
// says why.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/wireguard_key.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/engine/tunnel_engine.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/exit_lab.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/lab_shortfall.h"
#include "testlab/namespace_worker.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin {
namespace {

using Clock = std::chrono::steady_clock;
using Access = TunnelEngineTestAccess;

constexpr int kRounds = 7;
constexpr double kAimRatio = 1.2;
constexpr const char* kQuickInterface = "wgq0";
const UUID kExit = *UUID::parse("6d1f3c52-8a0e-4b7d-9c21-3e5f7a9b1c04");

// Why the lab cannot run here, for State::SkipWithError, or nothing: "not
// here: " and why where the computer lacks what it needs, the error alone
// where the lab's namespaces fail for another cause than its set-up.
std::optional<std::string> shortfall() {
  const std::string notHere = "not here: ";
  if (auto missing = testlab::rootShortfall(testlab::haveRoot(), false))
    return notHere + missing->reason;
  if (auto error = testlab::labBenchmarkError()) return error;
  for (const char* program : {"wireguard-go", "wg", "wg-quick", "ip", "dnsmasq", "python3"}) {
    if (auto missing = testlab::toolShortfall(program, false)) return notHere + missing->reason;
  }
  return std::nullopt;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The lab, the exit server, the engine on the client and wg-quick's file.
class HandshakeLab {
 public:
  HandshakeLab() {
    lab_ = std::make_unique<testlab::RoutedLab>();
    client_ = std::make_unique<testlab::NamespaceWorker>(lab_->client(),
                                                         std::vector<std::string>{"/run"});
    server_ = std::make_unique<testlab::NamespaceWorker>(lab_->server(),
                                                         std::vector<std::string>{"/run"});
    exitServer_ = std::make_unique<testlab::WireGuardExitServer>(
        *server_, parts_.root.file("server.log"), serverKey_, *WireGuardKey::publicKey(clientKey_));
    profile_ = testlab::labExitProfile(kExit, *WireGuardKey::publicKey(serverKey_));
    // The engine's queue and its workers start on the client's thread, so
    // they (and what they start) live in the client's namespaces.
    testlab::LabExitServices services = testlab::labExitServices(parts_);
    nmcli_ = std::move(services.nmcli);
    client_->call([&] {
      queue_ = std::make_shared<AsioWorkQueue>(AsioWorkQueue::Options{"pelorin.bench.engine"});
      return 0;
    });
    engine_ = TunnelEngine::make(EngineEnvironment::make(std::move(services.members)), parts_.logs,
                                 "bench", queue_);
    queue_->runSync([&] {
      Access::configuration(*engine_).exits = {profile_};
      Access::secrets(*engine_).exits[kExit] = ExitSecrets{clientKey_, ""};
    });
    quickFile_ = parts_.root.file(std::string(kQuickInterface) + ".conf");
    testlab::writeWholeFile(quickFile_, "[Interface]\nPrivateKey = " + clientKey_ +
                                            "\nAddress = " + profile_.tunnelAddress +
                                            "\nMTU = " + std::to_string(profile_.mtu) +
                                            "\n\n[Peer]\nPublicKey = " + profile_.serverPublicKey +
                                            "\nEndpoint = " + profile_.endpointHost + ":" +
                                            std::to_string(profile_.endpointPort) +
                                            "\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = " +
                                            std::to_string(profile_.persistentKeepalive) + "\n");
    ::chmod(quickFile_.c_str(), 0600);
  }

  ~HandshakeLab() {
    if (engine_) {
      queue_->runSync([&] {
        if (engine_->exitSessions().current()) switchExit(false);
      });
    }
    engine_.reset();
    if (queue_) queue_->shutdown(Seconds(5));
    queue_.reset();
    exitServer_.reset();
    server_.reset();
    client_.reset();
  }

  // The user's switch of the exit, as the engine's request; on its queue.
  void switchExit(bool on) { engine_->handle(HelperRequest{HelperRequest::SetEnabled{kExit, on}}); }

  // Milliseconds from the engine's start of the exit to the first handshake;
  // none (and `problem`) when it does not come.
  std::optional<double> engineRound(std::string& problem) {
    exitServer_->forgetSession();
    const Clock::time_point start = Clock::now();
    queue_->post([this] { switchExit(true); });
    const bool done = awaitHandshake();
    const double took = millisecondsSince(start);
    queue_->runSync([&] { switchExit(false); });
    if (!testlab::waitUntil([&] { return !linkExists("pelorin-wg"); }))
      problem = "pelorin-wg stayed after the exit stopped";
    if (!done) {
      problem = "no handshake through the engine's exit";
      return std::nullopt;
    }
    return took;
  }

  // Milliseconds from `wg-quick up` to the first handshake.
  std::optional<double> quickRound(std::string& problem) {
    exitServer_->forgetSession();
    const Clock::time_point start = Clock::now();
    std::future<testlab::ProgramResult> up = std::async(std::launch::async, [this] {
      return client_->exec(
          {"env", "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go", "wg-quick", "up", quickFile_});
    });
    const bool done = awaitHandshake();
    const double took = millisecondsSince(start);
    const testlab::ProgramResult upResult = up.get();
    const testlab::ProgramResult down = client_->exec({"wg-quick", "down", quickFile_});
    if (!upResult.ok()) problem = "wg-quick up failed: " + upResult.output;
    if (!down.ok()) problem = "wg-quick down failed: " + down.output;
    if (!testlab::waitUntil([&] { return !linkExists(kQuickInterface); }))
      problem = std::string(kQuickInterface) + " stayed after wg-quick down";
    if (!done || !problem.empty()) {
      if (problem.empty()) problem = "no handshake through wg-quick";
      return std::nullopt;
    }
    return took;
  }

 private:
  bool awaitHandshake() {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      if (exitServer_->handshakeDone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  bool linkExists(const std::string& name) {
    return client_->exec({"ip", "link", "show", name}).ok();
  }

  testlab::EngineLab parts_;
  std::unique_ptr<testlab::RoutedLab> lab_;
  std::unique_ptr<testlab::NamespaceWorker> client_;
  std::unique_ptr<testlab::NamespaceWorker> server_;
  std::unique_ptr<testlab::WireGuardExitServer> exitServer_;
  std::unique_ptr<testlab::FakeSystemTool> nmcli_;
  std::shared_ptr<AsioWorkQueue> queue_;
  std::shared_ptr<TunnelEngine> engine_;
  const std::string clientKey_ = WireGuardKey::generatePrivateKey();
  const std::string serverKey_ = WireGuardKey::generatePrivateKey();
  ExitProfile profile_;
  std::string quickFile_;
};

void BM_ExitEnableToFirstHandshake(benchmark::State& state) {
  if (const std::optional<std::string> missing = shortfall())
    return state.SkipWithError(missing->c_str());
  for (auto _ : state) {
    std::optional<HandshakeLab> lab;
    try {
      lab.emplace();
    } catch (const std::exception& error) {
      return state.SkipWithError((std::string("the lab did not come up: ") + error.what()).c_str());
    }
    std::vector<double> engine, quick;
    std::string problem;
    for (int round = 0; round < kRounds && problem.empty(); ++round) {
      // Alternated, and each side first in every other round.
      for (int side = 0; side < 2 && problem.empty(); ++side) {
        const bool engineNow = (round + side) % 2 == 0;
        std::optional<double> took =
            engineNow ? lab->engineRound(problem) : lab->quickRound(problem);
        if (took) (engineNow ? engine : quick).push_back(*took);
      }
    }
    if (!problem.empty()) return state.SkipWithError(problem.c_str());
    const double engineMedian = median(engine);
    const double quickMedian = median(quick);
    const double ratio = engineMedian / quickMedian;
    state.counters["engine_ms"] = engineMedian;
    state.counters["wg_quick_ms"] = quickMedian;
    state.counters["ratio"] = ratio;
    std::printf(
        "exit enable to first handshake, median of %d rounds each: engine %.1f ms, wg-quick %.1f "
        "ms, ratio %.2f (aim <= %.1f)\n",
        kRounds, engineMedian, quickMedian, ratio, kAimRatio);
  }
}
BENCHMARK(BM_ExitEnableToFirstHandshake)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
