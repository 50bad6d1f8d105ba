// The exit session on the engine, in virtual time over the fakes: start,
// the early ends of a start, tunnel up, handshake, retries, recovery,
// masking, keys, system settings, the change of physical network and stop.
#include "core/engine/exit/exit_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "core/validation/wireguard_key.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/internal_session_lab.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/wait_until.h"

namespace pelorin::exit_session_test {
namespace {

using Access = TunnelEngineTestAccess;
using testlab::readWholeFile;

const UUID kExit = *UUID::parse("11111111-2222-4333-8444-555555555555");

IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

PhysicalNetwork homeNetwork() {
  PhysicalNetwork network;
  network.serviceID = "eth0";
  network.serviceName = "eth0";
  network.interface = "eth0";
  network.address = ip("192.0.2.2");
  network.subnet = IPv4Subnet{ip("192.0.2.2"), 24};
  network.router = ip("192.0.2.1");
  network.dnsServers = {ip("192.0.2.1")};
  return network;
}

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> result;
  if (!std::filesystem::exists(path)) return result;
  std::istringstream in(readWholeFile(path));
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

int countContaining(const std::vector<std::string>& texts, const std::string& part) {
  int count = 0;
  for (const std::string& text : texts)
    if (text.find(part) != std::string::npos) ++count;
  return count;
}

struct ExitSessionTest : ::testing::Test {
  testlab::EngineLab lab;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  std::shared_ptr<TunnelEngine> engine = lab.makeEngine(queue, [this] { return queue->wallNow(); });
  LanguageScope language{AppLanguage::ru};
  ExitProfile profile;
  std::string privateKey = WireGuardKey::generatePrivateKey();
  std::string presharedKey;

  void SetUp() override {
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
    lab.network->setPhysical(homeNetwork());
    profile.id = kExit;
    profile.name = "NL";
    profile.endpointHost = "198.51.100.2";
    profile.serverPublicKey = *WireGuardKey::publicKey(WireGuardKey::generatePrivateKey());
    profile.tunnelAddress = "10.66.66.2/32";
    profile.dnsServers = {"10.66.66.1"};
    profile.mask = false;
  }

  template <typename Work>
  auto onQueue(Work work) {
    std::optional<decltype(work(*engine))> result;
    queue->runSync([&] { result.emplace(work(*engine)); });
    return std::move(*result);
  }

  // Enables the exit with its keys and starts its session.
  void enable() {
    queue->runSync([&] {
      Access::configuration(*engine).exits = {profile};
      if (!privateKey.empty())
        Access::secrets(*engine).exits[kExit] = ExitSecrets{privateKey, presharedKey};
      Access::enabledIDs(*engine).insert(kExit);
      engine->exitSessions().startExitSession(profile);
    });
    queue->runUntilIdle();
  }

  std::shared_ptr<ExitSession> session() {
    return onQueue([](TunnelEngine& e) { return e.exitSessions().current(); });
  }
  SessionSnapshot row() {
    EngineSnapshot snapshot = engine->publishedSnapshot();
    const SessionSnapshot* found = snapshot.session(kExit);
    return found ? *found : SessionSnapshot{};
  }
  std::vector<std::string> exitLog() {
    return lines(lab.paths.logDirectory + "/connection-" + kExit.text() + ".log");
  }
  std::vector<std::string> watchdog() { return lines(lab.paths.logDirectory + "/watchdog.log"); }
  void handshakeNow() { lab.wireGuard->last()->setHandshake(queue->wallNow()); }
  bool hasRoute(const char* destination, const char* interface) {
    RoutingTable table = lab.routes->routingTable();
    for (const KernelRoute& route : table.entries)
      if (route.destination.description() == destination && route.interface == interface)
        return true;
    return false;
  }
};

TEST_F(ExitSessionTest, EnablingTheExitBringsTheTunnelUpAndConnectsOnTheHandshake) {
  lab.network->setExternalAddress(ip("198.51.100.2"));
  enable();
  std::shared_ptr<ExitSession> exit = session();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->phase, SessionPhase::running);
  EXPECT_EQ(exit->status, ConnectionStatus::connecting);
  EXPECT_EQ(exit->utun, "pelorin-wg");
  EXPECT_TRUE(hasRoute("0.0.0.0/1", "pelorin-wg"));
  EXPECT_TRUE(hasRoute("128.0.0.0/1", "pelorin-wg"));
  auto tunnel = lab.wireGuard->last();
  ASSERT_EQ(tunnel->peers().size(), 1u);
  EXPECT_EQ(tunnel->peers()[0].endpoint, ip("198.51.100.2"));
  EXPECT_EQ(tunnel->peers()[0].port, 51820);
  EXPECT_FALSE(tunnel->peers()[0].presharedKey);
  ASSERT_EQ(tunnel->addresses().size(), 1u);
  EXPECT_EQ(tunnel->addresses()[0],
            std::make_tuple(ip("10.66.66.2"), std::int64_t{32}, std::int64_t{1420}));
  EXPECT_TRUE(anyContains(exitLog(),
                          "Пелорин: запуск wireguard-go (pid 4001): сервер "
                          "198.51.100.2:51820 через eth0"));
  EXPECT_TRUE(anyContains(exitLog(),
                          "Пелорин: маскировка выключена, wireguard-go шлёт на "
                          "198.51.100.2:51820 напрямую"));
  EXPECT_TRUE(anyContains(exitLog(),
                          "Пелорин: pelorin-wg 10.66.66.2/32, MTU 1420; 0.0.0.0/1 и "
                          "128.0.0.0/1 через pelorin-wg"));

  // The handshake poll sees the handshake and the exit connects.
  handshakeNow();
  queue->advance(Seconds(0.2));
  queue->runUntilIdle();
  EXPECT_EQ(session()->status, ConnectionStatus::connected);
  SessionSnapshot published = row();
  EXPECT_EQ(published.status, ConnectionStatus::connected);
  EXPECT_EQ(published.externalIPv4, ip("198.51.100.2"));
  EXPECT_EQ(published.interface, "pelorin-wg");
  EXPECT_TRUE(anyContains(watchdog(), "рукопожатие с 198.51.100.2, pelorin-wg"));
  EXPECT_TRUE(anyContains(exitLog(), "Пелорин: внешний IPv4 через выход: 198.51.100.2"));
}

TEST_F(ExitSessionTest, AHandshakeYoungerThan180SecondsConnectsAnOlderOneDoesNot) {
  lab.wireGuard->setScript([&] {
    testlab::FakeTunnelScript script;
    WireGuardUAPI::PeerState peer;
    peer.lastHandshake = queue->wallNow() - Seconds(180);
    script.peers = std::vector<WireGuardUAPI::PeerState>{peer};
    return script;
  }());
  enable();
  EXPECT_EQ(session()->status, ConnectionStatus::connecting);
  lab.wireGuard->last()->setHandshake(queue->wallNow() - Seconds(179));
  queue->advance(Seconds(0.2));
  EXPECT_EQ(session()->status, ConnectionStatus::connected);
}

TEST_F(ExitSessionTest, TheTunnelsHandshakeLineConnectsTheExitBeforeTheNextPoll) {
  enable();
  ASSERT_EQ(session()->status, ConnectionStatus::connecting);
  // Told before the peer state shows it: nothing yet, and the poll goes on.
  lab.wireGuard->emitLine("peer(AbCd…WxYz) - Received handshake response");
  queue->runUntilIdle();
  EXPECT_EQ(session()->status, ConnectionStatus::connecting);
  lab.wireGuard->last()->setHandshake(queue->wallNow());
  lab.wireGuard->emitLine("peer(AbCd…WxYz) - Sending keepalive packet");
  queue->runUntilIdle();
  EXPECT_EQ(session()->status, ConnectionStatus::connecting) << "only the handshake line looks";
  lab.wireGuard->emitLine("peer(AbCd…WxYz) - Received handshake response");
  queue->runUntilIdle();
  EXPECT_EQ(session()->status, ConnectionStatus::connected) << "no poll's delay has passed";
  EXPECT_EQ(countContaining(watchdog(), "рукопожатие с 198.51.100.2, pelorin-wg"), 1);
}

TEST_F(ExitSessionTest, WithoutItsKeyTheExitWaitsForSecrets) {
  privateKey.clear();
  enable();
  EXPECT_EQ(session()->phase, SessionPhase::waitingSecrets);
  EXPECT_EQ(row().status, ConnectionStatus::connecting);
  EXPECT_EQ(row().detail,
            "У службы пока нет ключа этого выхода: он придёт из хранилища секретов, когда оно "
            "станет доступно.");
  EXPECT_EQ(countContaining(watchdog(), "Запуск"), 1);
  EXPECT_EQ(lab.wireGuard->starts(), 0);
  queue->advance(Seconds(120));
  EXPECT_EQ(lab.wireGuard->starts(), 0);
}

TEST_F(ExitSessionTest, AForeignVPNHoldingBothHalvesStopsTheStartWithoutRetry) {
  for (const char* half : {"0.0.0.0/1", "128.0.0.0/1"}) {
    KernelRoute route;
    route.destination = *IPv4Network::parse(half);
    route.interface = "tun0";
    route.label = half;
    lab.routes->seed(route);
  }
  enable();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->status, ConnectionStatus::foreignVPNConflict);
  EXPECT_EQ(exit->phase, SessionPhase::idle);
  EXPECT_EQ(lab.wireGuard->starts(), 0);
  ASSERT_TRUE(exit->detail);
  EXPECT_NE(exit->detail->find("чужой VPN держит маршрут 0.0.0.0/1 → tun0, 128.0.0.0/1 → tun0"),
            std::string::npos);
  EXPECT_EQ(engine->publishedSnapshot().foreignFullTunnel,
            (std::vector<std::string>{"0.0.0.0/1 → tun0", "128.0.0.0/1 → tun0"}));
  queue->advance(Seconds(600));
  EXPECT_EQ(lab.wireGuard->starts(), 0);
  EXPECT_EQ(session()->status, ConnectionStatus::foreignVPNConflict);
}

TEST_F(ExitSessionTest, ABypassRouteIntoAnotherVPNTakesTheStartedTunnelDownBeforeAnyPeer) {
  // wireguard-go starts while the bypass route is set; the check of that
  // route still decides before the tunnel gets its peer or its address.
  const IPv4Network server = testlab::hostNetwork(ip("198.51.100.2"));
  lab.routes->seed(testlab::foreignRoute(server, "tun9"));
  const RouteSpec bypass{server, RouteSpec::Target::gateway(ip("192.0.2.1"))};
  lab.routes->failAdd(bypass, RouteOperationResult::failed("timed out"));
  lab.routes->failReplace(bypass, RouteOperationResult::failed("timed out"));
  enable();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->status, ConnectionStatus::foreignVPNConflict);
  EXPECT_EQ(exit->phase, SessionPhase::idle);
  EXPECT_FALSE(exit->process);
  EXPECT_FALSE(exit->utun);
  EXPECT_TRUE(anyContains(watchdog(), "всё равно уходит в tun9"));
  ASSERT_EQ(lab.wireGuard->starts(), 1);
  std::shared_ptr<testlab::FakeWireGuardTunnel> tunnel = lab.wireGuard->last();
  EXPECT_FALSE(tunnel->fakeProcess()->isRunning());
  EXPECT_TRUE(tunnel->peers().empty());
  EXPECT_TRUE(tunnel->addresses().empty());
  EXPECT_FALSE(hasRoute("0.0.0.0/1", "pelorin-wg"));
  // Its late output and the polls still pending change nothing.
  lab.wireGuard->emitLine("UAPI listener started");
  queue->advance(Seconds(600));
  EXPECT_EQ(lab.wireGuard->starts(), 1);
  EXPECT_TRUE(tunnel->peers().empty());
  EXPECT_EQ(session()->status, ConnectionStatus::foreignVPNConflict);
}

TEST_F(ExitSessionTest, WireGuardGoSpeakingBringsTheTunnelUpAtOnceAndOnlyOnce) {
  testlab::FakeTunnelScript late;
  late.interface = std::nullopt;
  lab.wireGuard->setScript(late);
  enable();
  std::shared_ptr<testlab::FakeWireGuardTunnel> tunnel = lab.wireGuard->last();
  ASSERT_TRUE(tunnel);
  EXPECT_EQ(session()->phase, SessionPhase::starting);
  // A line before the interface is there: still waiting.
  lab.wireGuard->emitLine("Starting wireguard-go version 0.0.20230223");
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase, SessionPhase::starting);
  EXPECT_TRUE(tunnel->peers().empty());
  // The next line, with the interface there, brings the tunnel up without
  // waiting for the next poll.
  tunnel->setInterface("pelorin-wg");
  lab.wireGuard->emitLine("UAPI listener started");
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase, SessionPhase::running);
  EXPECT_EQ(session()->utun, "pelorin-wg");
  EXPECT_EQ(tunnel->peers().size(), 1u);
  EXPECT_TRUE(hasRoute("0.0.0.0/1", "pelorin-wg"));
  // The pending poll and later lines do not bring it up a second time.
  lab.wireGuard->emitLine("Interface state was Down, requested Up, now Up");
  queue->advance(Seconds(1));
  EXPECT_EQ(tunnel->peers().size(), 1u);
  EXPECT_EQ(tunnel->addresses().size(), 1u);
  EXPECT_EQ(countContaining(exitLog(), "0.0.0.0/1 и 128.0.0.0/1 через pelorin-wg"), 1);
  EXPECT_TRUE(anyContains(exitLog(), "UAPI listener started"));
}

// Up to the peer the start reads the routing table once: the pass that
// sets the server's bypass works from that reading and the block's
// changes, and leaves the same routes as a pass that read it again.
TEST_F(ExitSessionTest, TheStartReadsTheTableOnceBeforeThePeer) {
  testlab::FakeTunnelScript late;
  late.interface = std::nullopt;
  lab.wireGuard->setScript(late);
  const int readsBefore = lab.routes->calls().tableReads;
  enable();
  EXPECT_EQ(session()->phase, SessionPhase::starting);
  EXPECT_TRUE(lab.wireGuard->last()->peers().empty());
  EXPECT_EQ(lab.routes->calls().tableReads - readsBefore, 1);
  const RoutingTable table = lab.routes->routingTable();
  const std::vector<RouteSpec> expected{
      {IPv4Network::lowerHalf, RouteSpec::Target::reject()},
      {IPv4Network::upperHalf, RouteSpec::Target::reject()},
      {testlab::hostNetwork(ip("198.51.100.2")), RouteSpec::Target::gateway(ip("192.0.2.1"))}};
  for (const RouteSpec& spec : expected) EXPECT_TRUE(table.contains(spec)) << spec.description();
  EXPECT_EQ(table.entries.size(), expected.size());
}

// The block goes in on the network told before its DNS servers; the name
// of the server is then resolved through the whole network's servers.
TEST_F(ExitSessionTest, TheBlockGoesInWhileThePhysicalDNSServersAreStillAsked) {
  std::atomic<bool> blockSeen{false};
  lab.network->setServersLater([&] {
    const std::vector<RouteSpec> block{{IPv4Network::lowerHalf, RouteSpec::Target::reject()},
                                       {IPv4Network::upperHalf, RouteSpec::Target::reject()}};
    blockSeen = testlab::waitUntil(
        [&] {
          const RoutingTable table = lab.routes->routingTable();
          return std::all_of(block.begin(), block.end(),
                             [&](const RouteSpec& spec) { return table.contains(spec); });
        },
        std::chrono::seconds(5));
  });
  profile.endpointHost = "exit.example.net";
  lab.network->setName("exit.example.net", {ip("198.51.100.2")});
  enable();
  EXPECT_TRUE(blockSeen);
  EXPECT_EQ(lab.network->dnsServersAsked(), std::vector<IPv4Address>{ip("192.0.2.1")});
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::physical(e); }), homeNetwork());
  EXPECT_EQ(session()->endpoint, ip("198.51.100.2"));
  EXPECT_EQ(session()->phase, SessionPhase::running);
}

// The tunnel gets its peer, address and link while the network's DNS
// servers are still asked for; the relay and the settings follow with them.
TEST_F(ExitSessionTest, ThePeerGoesOutWhileThePhysicalDNSServersAreStillAsked) {
  std::atomic<bool> linkFirst{false};
  lab.network->setServersLater([&] {
    linkFirst = testlab::waitUntil(
        [&] {
          std::shared_ptr<testlab::FakeWireGuardTunnel> tunnel = lab.wireGuard->last();
          return tunnel && !tunnel->peers().empty() && !tunnel->addresses().empty();
        },
        std::chrono::seconds(5));
  });
  enable();
  EXPECT_TRUE(linkFirst);
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::physical(e); }), homeNetwork());
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->phase, SessionPhase::running);
  EXPECT_TRUE(exit->systemApplied);
}

// A tunnel that ends before it comes up still leaves the relay and the
// settings in place for the retry, with the whole network.
TEST_F(ExitSessionTest, ATunnelEndedBeforeItsLinkLeavesTheSettingsForTheRetry) {
  testlab::FakeTunnelScript noInterface;
  noInterface.interface.reset();
  lab.wireGuard->setScript(noInterface);
  lab.network->setServersLater([] {});
  enable();
  ASSERT_EQ(session()->phase, SessionPhase::starting);
  EXPECT_FALSE(session()->systemApplied);
  lab.wireGuard->last()->fakeProcess()->end(1);
  queue->runUntilIdle();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->phase, SessionPhase::waitingRetry);
  EXPECT_TRUE(exit->systemApplied);
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::physical(e); }), homeNetwork());
}

// A reading of the network that throws on its thread ends the start in
// its retry, never in a start left "connecting".
TEST_F(ExitSessionTest, AReadingOfTheNetworkThatThrowsEndsTheStartInItsRetry) {
  lab.network->setReadingThrows("netlink: out of memory");
  enable();
  std::shared_ptr<ExitSession> exit = session();
  ASSERT_EQ(exit->phase, SessionPhase::waitingRetry);
  EXPECT_EQ(exit->attempts, 1);
  EXPECT_EQ(exit->detail, "не удалось прочитать физическую сеть: netlink: out of memory");
  EXPECT_TRUE(anyContains(watchdog(), "повтор через 2 с, попытка 1"));
  lab.network->setReadingThrows(std::nullopt);
  queue->advance(Seconds(2));
  handshakeNow();
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase, SessionPhase::running);
}

// Its DNS servers' reading that throws after the network was told leaves
// the start on the network as told.
TEST_F(ExitSessionTest, ADNSServersReadingThatThrowsLeavesTheNetworkAsTold) {
  lab.network->setServersLater([] { throw std::runtime_error("resolvectl: out of memory"); });
  enable();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->phase, SessionPhase::running);
  EXPECT_TRUE(exit->systemApplied);
  PhysicalNetwork told = homeNetwork();
  told.dnsServers.clear();
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::physical(e); }), told);
}

TEST_F(ExitSessionTest, FailedStartsBackOffAndShowTheUnscaledDelay) {
  lab.wireGuard->failStarts("no tun device");
  enable();
  const std::vector<double> delays{2, 5, 15, 30, 60, 60};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    std::shared_ptr<ExitSession> exit = session();
    ASSERT_EQ(exit->phase, SessionPhase::waitingRetry) << i;
    EXPECT_EQ(exit->attempts, static_cast<std::int64_t>(i + 1));
    ASSERT_TRUE(exit->retryAt);
    EXPECT_DOUBLE_EQ((*exit->retryAt - queue->wallNow()).count(), delays[i]) << i;
    EXPECT_EQ(exit->detail, "wireguard-go не запустился: no tun device");
    const int before = lab.wireGuard->starts();
    queue->advance(Seconds(delays[i] - 0.1));
    EXPECT_EQ(lab.wireGuard->starts(), before) << i;
    queue->advance(Seconds(0.1));
    EXPECT_EQ(lab.wireGuard->starts(), before + 1) << i;
  }
  EXPECT_TRUE(anyContains(watchdog(), "повтор через 2 с, попытка 1"));
}

TEST_F(ExitSessionTest, ATunnelThatEndsIsRetriedAndAnOldTunnelsEndChangesNothing) {
  enable();
  handshakeNow();
  queue->advance(Seconds(0.2));
  ASSERT_EQ(session()->status, ConnectionStatus::connected);
  auto first = lab.wireGuard->last();
  first->fakeProcess()->end(1);
  queue->runUntilIdle();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->status, ConnectionStatus::reconnecting);
  EXPECT_EQ(exit->phase, SessionPhase::waitingRetry);
  EXPECT_FALSE(hasRoute("0.0.0.0/1", "pelorin-wg"));
  EXPECT_TRUE(anyContains(exitLog(), "Пелорин: wireguard-go завершился, код 1"));
  EXPECT_TRUE(anyContains(watchdog(), "жёсткий перезапуск через 2 с, попытка 1"));
  queue->advance(Seconds(2));
  EXPECT_EQ(lab.wireGuard->starts(), 2);
  EXPECT_EQ(session()->phase, SessionPhase::running);
  // The first tunnel ending again (late) changes nothing.
  const std::size_t records = watchdog().size();
  first->fakeProcess()->end(1);
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase, SessionPhase::running);
  EXPECT_EQ(watchdog().size(), records);
}

TEST_F(ExitSessionTest, ARestartOfARunningExitWaitsForTheOldTunnelsEnd) {
  enable();
  auto first = lab.wireGuard->last();
  first->fakeProcess()->setIgnoreTerminate(true);
  queue->runSync([&] { engine->exitSessions().restartExit(engine->exitSessions().current()); });
  queue->runUntilIdle();
  EXPECT_EQ(lab.wireGuard->starts(), 1);
  EXPECT_TRUE(session()->pendingHardRestart);
  // The kill timer ends it after 5 s; its end starts the exit again.
  queue->advance(Seconds(5));
  EXPECT_EQ(lab.wireGuard->starts(), 2);
  EXPECT_FALSE(session()->pendingHardRestart);
}

TEST_F(ExitSessionTest, ATunnelAddressThatDoesNotReadIsRefusedWithoutRetry) {
  for (const char* text : {"10.66.66", "10.66.66.2/33", "tunnel", ""}) {
    SCOPED_TRACE(text);
    profile.tunnelAddress = text;
    enable();
    std::shared_ptr<ExitSession> exit = session();
    EXPECT_EQ(exit->phase, SessionPhase::idle);
    EXPECT_EQ(exit->status, ConnectionStatus::disconnected);
    ASSERT_TRUE(exit->detail);
    EXPECT_NE(exit->detail->find("не читается"), std::string::npos);
    EXPECT_EQ(lab.wireGuard->starts(), 0);
    queue->advance(Seconds(120));
    EXPECT_EQ(lab.wireGuard->starts(), 0);
  }
}

TEST_F(ExitSessionTest, TunnelAddressForms) {
  struct Case {
    const char* text;
    std::optional<ExitTunnelAddress> expected;
  };
  const std::vector<Case> cases{
      {"10.66.66.2/32", ExitTunnelAddress{ip("10.66.66.2"), 32}},
      {" 10.66.66.2 ", ExitTunnelAddress{ip("10.66.66.2"), 32}},
      {"10.66.66.2/24", ExitTunnelAddress{ip("10.66.66.2"), 24}},
      {"10.66.66.2/", std::nullopt},
      {"10.66.66.2/08", std::nullopt},
      {"10.66.66.2/33", std::nullopt},
      {"10.66.66.2/-1", std::nullopt},
      {"fd00::2/64", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ExitTunnelAddress::parse(c.text), c.expected) << c.text;
}

TEST_F(ExitSessionTest, InvalidKeysStopTheTunnelAndAValidPresharedKeyIsUsed) {
  struct Case {
    std::string privateKey;
    std::string presharedKey;
    bool configured;
  };
  const std::string good = WireGuardKey::generatePrivateKey();
  const std::vector<Case> cases{
      {good, "", true},
      {good, good, true},
      {good, "not-a-key", false},
      {"short", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.privateKey + "/" + c.presharedKey);
    privateKey = c.privateKey;
    presharedKey = c.presharedKey;
    const int starts = lab.wireGuard->starts();
    enable();
    ASSERT_EQ(lab.wireGuard->starts(), starts + 1);
    auto tunnel = lab.wireGuard->last();
    if (c.configured) {
      ASSERT_EQ(tunnel->peers().size(), 1u);
      EXPECT_EQ(tunnel->peers()[0].presharedKey.has_value(), !c.presharedKey.empty());
      EXPECT_TRUE(tunnel->fakeProcess()->isRunning());
    } else {
      EXPECT_TRUE(tunnel->peers().empty());
      EXPECT_FALSE(tunnel->fakeProcess()->isRunning());
      EXPECT_EQ(session()->detail, "ключи выхода неверные");
      EXPECT_EQ(session()->phase, SessionPhase::waitingRetry);
    }
    queue->runSync([&] { engine->exitSessions().stopExitSession(); });
  }
}

TEST_F(ExitSessionTest, APortOutsideTheRangeIsRefusedNeverClamped) {
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked);
    profile.mask = masked;
    profile.endpointPort = 70000;
    enable();
    auto tunnel = lab.wireGuard->last();
    EXPECT_TRUE(tunnel->peers().empty());
    EXPECT_FALSE(tunnel->fakeProcess()->isRunning());
    for (const auto& relay : lab.masks->made()) EXPECT_FALSE(relay->running());
    queue->runSync([&] { engine->exitSessions().stopExitSession(); });
  }
}

TEST_F(ExitSessionTest, MaskingSendsThePeerToTheLocalRelay) {
  profile.mask = true;
  enable();
  ASSERT_EQ(lab.masks->made().size(), 1u);
  auto relay = lab.masks->made()[0];
  EXPECT_TRUE(relay->running());
  EXPECT_EQ(relay->outward(), "eth0");
  EXPECT_EQ(relay->serverPort(), 51820);
  auto peers = lab.wireGuard->last()->peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].endpoint, ip("127.0.0.1"));
  EXPECT_EQ(peers[0].port, 40123);
  EXPECT_TRUE(anyContains(exitLog(), "Пелорин: маскировка WireGuard, наружу 198.51.100.2:51820"));
}

TEST_F(ExitSessionTest, AMaskingRelayThatFailsIsAFailureNeverAFallbackToPlainWireGuard) {
  profile.mask = true;
  lab.masks->setStartsOK(false);
  enable();
  auto tunnel = lab.wireGuard->last();
  EXPECT_TRUE(tunnel->peers().empty());  // nothing ever goes out unmasked
  EXPECT_FALSE(tunnel->fakeProcess()->isRunning());
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->phase, SessionPhase::waitingRetry);
  EXPECT_TRUE(anyContains(watchdog(), "маскировка не запустилась"));
  SessionSnapshot published = row();
  ASSERT_FALSE(published.warnings.empty());
  EXPECT_NE(published.warnings[0].find("Маскировка не запустилась"), std::string::npos);
  // The retry brings masking up; the warning goes.
  lab.masks->setStartsOK(true);
  queue->advance(Seconds(2));
  EXPECT_EQ(lab.wireGuard->last()->peers().size(), 1u);
  EXPECT_FALSE(anyContains(row().warnings, "Маскировка"));
}

TEST_F(ExitSessionTest, OnLinuxTheDoNothingNATLeavesNoTrace) {
  enable();
  queue->runSync([&] { engine->exitSessions().stopExitSession(); });
  for (const std::string& line : exitLog())
    EXPECT_EQ(line.find("NAT общей сети"), std::string::npos) << line;
  for (const std::string& line : watchdog())
    EXPECT_EQ(line.find("NAT общей сети"), std::string::npos) << line;
}

TEST_F(ExitSessionTest, SystemSettingsChangeOnlyAfterTheLedgerIsOnDisk) {
  lab.settings->addService("eth0");
  std::vector<bool> backedUpOnDisk;
  lab.settings->onIPv6Change([&](const std::string&) {
    std::string text = readWholeFile(lab.stateFile("ledger.json"));
    backedUpOnDisk.push_back(text.find("\"eth0\"") != std::string::npos);
  });
  enable();
  EXPECT_EQ(lab.settings->ipv6("eth0"), IPv6Setting::off());
  ASSERT_FALSE(backedUpOnDisk.empty());
  EXPECT_TRUE(backedUpOnDisk[0]);
  EXPECT_TRUE(anyContains(watchdog(), "на время выхода"));
  // A save left out because nothing changed leaves the file as the ledger.
  EXPECT_EQ(readWholeFile(lab.stateFile("ledger.json")),
            onQueue([](TunnelEngine& e) { return Access::ledger(e).encode(); }));
  // Stop puts IPv6 back.
  queue->runSync([&] { engine->exitSessions().stopExitSession(); });
  EXPECT_EQ(lab.settings->ipv6("eth0"), IPv6Setting::automatic());
  EXPECT_TRUE(anyContains(watchdog(), "выход выключен"));
}

TEST_F(ExitSessionTest, TheRelayServesTheExitAndItsScopeMovesOntoTheTunnel) {
  auto scoping = std::make_shared<testlab::FakeExitDNSScoping>();
  lab.settings->setScoping(scoping);
  lab.dns->setStartError(std::nullopt);
  lab.dns->setSelfTest(true);
  // Waiting for its key, the exit already has the relay (for the direct
  // domains only) and the scope, prepared without a tunnel.
  const std::string key = privateKey;
  privateKey.clear();
  enable();
  ASSERT_EQ(session()->phase, SessionPhase::waitingSecrets);
  EXPECT_EQ(session()->dnsMode, ExitDNSMode::relay);
  EXPECT_TRUE(
      anyContains(exitLog(), "Пелорин: DNS-ретранслятор на 127.0.0.1:53 до подъёма выхода"));
  EXPECT_EQ(scoping->calls(), std::vector<std::string>{"prepare"});
  // The key comes: both move onto the tunnel.
  queue->runSync([&] {
    Access::secrets(*engine).exits[kExit] = ExitSecrets{key, presharedKey};
    engine->exitSessions().startExitSession(profile);
  });
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase, SessionPhase::running);
  EXPECT_EQ(lab.dns->upstream(), (DNSUpstream{{ip("10.66.66.1")}, "pelorin-wg", 53}));
  EXPECT_TRUE(anyContains(exitLog(),
                          "Пелорин: DNS-ретранслятор на 127.0.0.1:53, upstream 10.66.66.1 "
                          "через pelorin-wg"));
  EXPECT_EQ(scoping->calls().back(), "apply DNS pelorin-wg: 127.0.0.1");
  queue->runSync([&] { engine->exitSessions().stopExitSession(); });
  EXPECT_FALSE(scoping->isApplied());
  EXPECT_EQ(lab.dns->upstream(), std::nullopt);
  EXPECT_TRUE(anyContains(exitLog(), "Пелорин: DNS-ретранслятор остановлен"));
}

TEST_F(ExitSessionTest, AStartThatGoesThroughPutsRelayAndScopeStraightOntoTheTunnel) {
  // The tunnel does not wait for the network's DNS servers: the relay and
  // the scope come with its link, on the tunnel from the first.
  auto scoping = std::make_shared<testlab::FakeExitDNSScoping>();
  lab.settings->setScoping(scoping);
  lab.dns->setStartError(std::nullopt);
  lab.dns->setSelfTest(true);
  enable();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->dnsMode, ExitDNSMode::relay);
  EXPECT_TRUE(exit->systemApplied);
  EXPECT_EQ(lab.dns->upstream(), (DNSUpstream{{ip("10.66.66.1")}, "pelorin-wg", 53}));
  EXPECT_FALSE(anyContains(exitLog(), "до подъёма выхода"));
  EXPECT_EQ(scoping->calls(), std::vector<std::string>{"apply DNS pelorin-wg: 127.0.0.1"});
  // Its DNS servers are in the engine's view of the network.
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return e.directLookupServers(); }),
            homeNetwork().dnsServers);
}

// The tunnel's DNS settings and the per-domain pass after them read the
// DNS back end once: its readings are held from before the routes (the
// reading starts beside them) to after the pass, and let go once the
// tunnel is up.
TEST_F(ExitSessionTest, TheTunnelsDNSSettingsRunWhileTheBackEndsReadingsAreHeld) {
  auto scoping = std::make_shared<testlab::FakeExitDNSScoping>();
  lab.settings->setScoping(scoping);
  std::vector<int> heldAtApply;
  scoping->setOnApply([&] { heldAtApply.push_back(lab.splitDNS->heldDepth()); });
  enable();
  ASSERT_EQ(session()->phase, SessionPhase::running);
  EXPECT_EQ(heldAtApply, std::vector<int>{1});
  EXPECT_EQ(lab.splitDNS->readsAhead(), std::vector<int>{1})
      << "the reading starts inside the hold, once";
  EXPECT_EQ(lab.splitDNS->heldDepth(), 0);
}

TEST_F(ExitSessionTest, ARelayThatCannotStartLeavesDirectDNSWithAWarning) {
  lab.dns->setStartError("порт 53 занят: Address already in use");
  enable();
  EXPECT_EQ(session()->dnsMode, ExitDNSMode::direct);
  EXPECT_TRUE(
      anyContains(row().warnings,
                  "Локальный DNS-ретранслятор не запустился: порт 53 занят: Address already "
                  "in use. DNS идёт напрямую к 10.66.66.1, возможны паузы при открытии "
                  "сайтов."));
}

TEST_F(ExitSessionTest, AChangeOfPhysicalNetworkRenewsThePeerAndTheRelay) {
  profile.mask = true;
  enable();
  handshakeNow();
  queue->advance(Seconds(0.2));
  ASSERT_EQ(session()->status, ConnectionStatus::connected);
  // The new network has seen no handshake yet.
  lab.wireGuard->last()->setHandshake(queue->wallNow() - Seconds(200));
  PhysicalNetwork moved = homeNetwork();
  moved.interface = "wlan0";
  lab.network->setPhysical(moved);
  queue->runSync([&] {
    Access::physical(*engine) = moved;
    engine->exitSessions().exitPhysicalNetworkChanged(engine->exitSessions().current());
  });
  ASSERT_EQ(lab.masks->made().size(), 2u);
  EXPECT_FALSE(lab.masks->made()[0]->running());
  EXPECT_EQ(lab.masks->made()[1]->outward(), "wlan0");
  EXPECT_EQ(lab.wireGuard->last()->peers().size(), 2u);
  EXPECT_TRUE(anyContains(watchdog(), "маскировка пересоздана"));
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->status, ConnectionStatus::reconnecting);
  EXPECT_TRUE(exit->uptime.interruptedAt);
  // A handshake within 15 s keeps the connected time.
  const TimePoint since = *exit->uptime.connectedSince;
  handshakeNow();
  queue->advance(Seconds(0.2));
  EXPECT_EQ(session()->status, ConnectionStatus::connected);
  EXPECT_EQ(session()->uptime.connectedSince, since);
}

TEST_F(ExitSessionTest, ANetworkChangeStartsAWaitingExitAtOnceAndRenewsARunningOne) {
  lab.network->setPhysical(std::nullopt);
  queue->runSync([&] { Access::markBootstrapped(*engine); });
  enable();
  ASSERT_EQ(session()->phase, SessionPhase::waitingRetry);
  // The network is back: no waiting for the back-off delay.
  lab.network->setPhysical(homeNetwork());
  engine->networkChanged();
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase, SessionPhase::running);
  EXPECT_EQ(lab.wireGuard->starts(), 1);
  // The same network again renews nothing; another one renews the peer.
  engine->networkChanged();
  queue->runUntilIdle();
  EXPECT_EQ(lab.wireGuard->last()->peers().size(), 1u);
  PhysicalNetwork moved = homeNetwork();
  moved.address = ip("192.0.2.77");
  moved.subnet = IPv4Subnet{moved.address, 24};
  lab.network->setPhysical(moved);
  engine->networkChanged();
  queue->runUntilIdle();
  EXPECT_EQ(lab.wireGuard->last()->peers().size(), 2u);
  EXPECT_EQ(lab.wireGuard->starts(), 1);
  EXPECT_TRUE(anyContains(watchdog(), "peer задан заново"));
}

TEST_F(ExitSessionTest, StoppingTheExitTakesEverythingDownAndSaysSoOnce) {
  enable();
  queue->runSync([&] { engine->exitSessions().stopExitSession(); });
  EXPECT_FALSE(session());
  EXPECT_FALSE(hasRoute("0.0.0.0/1", "pelorin-wg"));
  EXPECT_FALSE(lab.wireGuard->last()->fakeProcess()->isRunning());
  EXPECT_EQ(countContaining(exitLog(), "Пелорин: выход выключен, wireguard-go останавливается"), 1);
  EXPECT_EQ(row().status, ConnectionStatus::disconnected);
}

TEST_F(ExitSessionTest, RecoveryChoicesFollowTheWatchdogSetting) {
  enable();
  auto choose = [&] {
    return onQueue([](TunnelEngine& e) {
      return e.exitSessions().chooseExitRecovery(e.exitSessions().current());
    });
  };
  queue->runSync(
      [&] { Access::configuration(*engine).watchdog.recoveryAction = RecoveryAction::routesOnly; });
  EXPECT_EQ(choose(), "возвращены маршруты и resolver (только маршруты), попытка 1");
  EXPECT_EQ(choose(), "возвращены маршруты и resolver (только маршруты), попытка 2");
  EXPECT_EQ(lab.wireGuard->starts(), 1);
  queue->runSync(
      [&] { Access::configuration(*engine).watchdog.recoveryAction = RecoveryAction::hard; });
  EXPECT_EQ(choose(), "жёсткий перезапуск через 15 с, попытка 3");
  EXPECT_EQ(choose(), "уже запланировано: попытка 3 через 15 с");
  queue->advance(Seconds(15));
  EXPECT_EQ(lab.wireGuard->starts(), 2);
}

TEST_F(ExitSessionTest, ANarrowPathLowersTheTunnelMTUAndTheNextStartUsesIt) {
  lab.network->setEcho([](IPv4Address, int size, const std::string& interface) {
    return interface == "eth0" && size <= 1400;
  });
  enable();
  std::shared_ptr<ExitSession> exit = session();
  ASSERT_TRUE(exit->pathMTU);
  EXPECT_EQ(*exit->pathMTU, (PathMTU{"eth0 192.0.2.2 192.0.2.1", 1398, 1328}));
  EXPECT_EQ(exit->mtu, 1328);
  EXPECT_EQ(lab.wireGuard->last()->links(), std::vector<std::int64_t>{1328});
  EXPECT_TRUE(anyContains(watchdog(), "MTU pelorin-wg: 1420 → 1328"));
  EXPECT_TRUE(anyContains(exitLog(),
                          "Пелорин: путь до VPS пропускает пакеты не больше 1398 байт: "
                          "MTU туннеля 1328 вместо 1420 из профиля"));
  // The same network: the next tunnel starts with the measured MTU.
  queue->runSync([&] { engine->exitSessions().restartExit(engine->exitSessions().current()); });
  queue->runUntilIdle();
  auto addresses = lab.wireGuard->last()->addresses();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(std::get<2>(addresses[0]), 1328);
}

TEST_F(ExitSessionTest, AServerThatAnswersNoPingIsMeasuredInsideTheTunnel) {
  lab.network->setEcho([](IPv4Address address, int size, const std::string& interface) {
    return interface == "pelorin-wg" && address == ip("10.66.66.1") && size <= 1400;
  });
  enable();
  EXPECT_TRUE(session()->mtuInsideOnly);
  EXPECT_EQ(countContaining(exitLog(), "VPS 198.51.100.2 не отвечает на ping"), 1);
  handshakeNow();
  queue->advance(Seconds(0.2));
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->mtuTarget, ip("10.66.66.1"));
  EXPECT_EQ(exit->mtu, 1392);
  EXPECT_TRUE(
      anyContains(exitLog(), "через туннель до 10.66.66.1 проходят пакеты не больше 1399 байт"));
}

TEST_F(ExitSessionTest, KeepaliveLinesStayOutOfTheLog) {
  enable();
  lab.wireGuard->emitLine("peer(abc) - Sending keepalive packet");
  lab.wireGuard->emitLine("peer(abc) - Received handshake response");
  queue->runUntilIdle();
  EXPECT_FALSE(anyContains(exitLog(), "keepalive"));
  EXPECT_TRUE(anyContains(exitLog(), "Received handshake response"));
}

}  // namespace
}  // namespace pelorin::exit_session_test
