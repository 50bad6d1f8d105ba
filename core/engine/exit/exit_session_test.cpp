// The exit session on the engine, in virtual time over the fakes: start,
// the early ends of a start, tunnel up, handshake, retries, the tunnel's
// address, keys and masking.
#include "core/engine/exit/exit_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "core/crypto/wireguard_key.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/store/ledger.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/exit_session_fixture.h"
#include "testlab/engine/internal_session_lab.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/wait_until.h"

namespace pelorin::exit_session_test {
namespace {

using ExitSessionTest = testlab::ExitSessionFixture;

TEST_F(ExitSessionTest, EnablingTheExitBringsTheTunnelUpAndConnectsOnTheHandshake) {
  lab.network->setExternalAddress(ip("198.51.100.2"));
  enable();
  std::shared_ptr<ExitSession> exit = session();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->phase(), SessionPhase::running);
  EXPECT_EQ(exit->status(), ConnectionStatus::connecting);
  EXPECT_EQ(exit->utun(), "pelorin-wg");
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
  EXPECT_EQ(session()->status(), ConnectionStatus::connected);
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
  EXPECT_EQ(session()->status(), ConnectionStatus::connecting);
  lab.wireGuard->last()->setHandshake(queue->wallNow() - Seconds(179));
  queue->advance(Seconds(0.2));
  EXPECT_EQ(session()->status(), ConnectionStatus::connected);
}

TEST_F(ExitSessionTest, TheTunnelsHandshakeLineConnectsTheExitBeforeTheNextPoll) {
  enable();
  ASSERT_EQ(session()->status(), ConnectionStatus::connecting);
  // Told before the peer state shows it: nothing yet, and the poll goes on.
  lab.wireGuard->emitLine("peer(AbCd…WxYz) - Received handshake response");
  queue->runUntilIdle();
  EXPECT_EQ(session()->status(), ConnectionStatus::connecting);
  lab.wireGuard->last()->setHandshake(queue->wallNow());
  lab.wireGuard->emitLine("peer(AbCd…WxYz) - Sending keepalive packet");
  queue->runUntilIdle();
  EXPECT_EQ(session()->status(), ConnectionStatus::connecting) << "only the handshake line looks";
  lab.wireGuard->emitLine("peer(AbCd…WxYz) - Received handshake response");
  queue->runUntilIdle();
  EXPECT_EQ(session()->status(), ConnectionStatus::connected) << "no poll's delay has passed";
  EXPECT_EQ(countContaining(watchdog(), "рукопожатие с 198.51.100.2, pelorin-wg"), 1);
}

TEST_F(ExitSessionTest, WithoutItsKeyTheExitWaitsForSecrets) {
  privateKey.clear();
  enable();
  EXPECT_EQ(session()->phase(), SessionPhase::waitingSecrets);
  EXPECT_EQ(row().status, ConnectionStatus::connecting);
  EXPECT_EQ(row().detail,
            "У службы пока нет ключа этого выхода: он придёт из хранилища секретов, когда оно "
            "станет доступно.");
  EXPECT_EQ(countContaining(watchdog(), "Запуск"), 1);
  EXPECT_EQ(lab.wireGuard->starts(), 0);
  queue->advance(Seconds(120));
  EXPECT_EQ(lab.wireGuard->starts(), 0);
}

// A foreign VPN that holds the whole internet (0.0.0.0/0, or both halves)
// stops the start with nothing of it left on the computer: the block the
// enable put in goes again, IPv6 is never switched off on the physical
// links, the plan never holds the block, and no retry follows.
TEST_F(ExitSessionTest, AForeignFullTunnelStopsTheStartWithNothingOfItLeftAndNoRetry) {
  struct Case {
    const char* name;
    std::vector<const char*> destinations;
    const char* routes;  // as the reason names them
  };
  const std::vector<Case> cases{
      {"both halves", {"0.0.0.0/1", "128.0.0.0/1"}, "0.0.0.0/1 → tun0, 128.0.0.0/1 → tun0"},
      {"the default route", {"0.0.0.0/0"}, "0.0.0.0/0 → tun0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlab::EngineLab lab;
    auto queue = std::make_shared<VirtualWorkQueue>();
    auto engine = lab.makeEngine(queue, [queue] { return queue->wallNow(); });
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
    lab.network->setPhysical(homeNetwork());
    lab.settings->addService("eth0");
    int ipv6Changes = 0;
    lab.settings->onIPv6Change([&](const std::string&) { ++ipv6Changes; });
    for (const char* destination : c.destinations)
      lab.routes->seed(testlab::foreignRoute(*IPv4Network::parse(destination), "tun0"));
    const RoutingTable before = lab.routes->routingTable();
    queue->runSync([&] {
      Access::configuration(*engine).exits = {profile};
      Access::secrets(*engine).exits[kExit] = ExitSecrets{privateKey, ""};
      EXPECT_EQ(testlab::switchExit(*engine, kExit, true), HelperResponse::ok());
    });
    queue->runUntilIdle();
    std::shared_ptr<ExitSession> exit;
    queue->runSync([&] { exit = engine->exitSessions().current(); });
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status(), ConnectionStatus::foreignVPNConflict);
    EXPECT_EQ(exit->phase(), SessionPhase::idle);
    EXPECT_EQ(lab.wireGuard->starts(), 0);
    EXPECT_EQ(exit->detail,
              "Выключите VPN, который забирает весь интернет: чужой VPN держит "
              "маршрут " +
                  std::string(c.routes) +
                  ". Два полных туннеля спорят за одни и те же маршруты, поэтому "
                  "Пелорин выход не включает.");
    std::vector<std::string> named;
    for (const char* destination : c.destinations)
      named.push_back(std::string(destination) + " → tun0");
    EXPECT_EQ(engine->publishedSnapshot().foreignFullTunnel, named);
    // The computer as it was: the block gone again, both families, IPv6
    // never switched, no route of the plan put in or taken out.
    EXPECT_EQ(ipv6Changes, 0);
    EXPECT_EQ(lab.settings->ipv6("eth0"), IPv6Setting::automatic());
    EXPECT_FALSE(lab.routes->ipv6Blocked());
    EXPECT_EQ(lab.routes->routingTable(), before);
    EXPECT_EQ(lab.routes->calls().adds + lab.routes->calls().addBatches, 0);
    EXPECT_TRUE(lab.routes->deletions().empty());
    queue->advance(Seconds(600));
    EXPECT_EQ(lab.wireGuard->starts(), 0);
    EXPECT_EQ(exit->status(), ConnectionStatus::foreignVPNConflict);
  }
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
  EXPECT_EQ(exit->status(), ConnectionStatus::foreignVPNConflict);
  EXPECT_EQ(exit->phase(), SessionPhase::idle);
  EXPECT_FALSE(exit->process());
  EXPECT_FALSE(exit->utun());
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
  EXPECT_EQ(session()->status(), ConnectionStatus::foreignVPNConflict);
}

TEST_F(ExitSessionTest, WireGuardGoSpeakingBringsTheTunnelUpAtOnceAndOnlyOnce) {
  testlab::FakeTunnelScript late;
  late.interface = std::nullopt;
  lab.wireGuard->setScript(late);
  enable();
  std::shared_ptr<testlab::FakeWireGuardTunnel> tunnel = lab.wireGuard->last();
  ASSERT_TRUE(tunnel);
  EXPECT_EQ(session()->phase(), SessionPhase::starting);
  // A line before the interface is there: still waiting.
  lab.wireGuard->emitLine("Starting wireguard-go version 0.0.20230223");
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase(), SessionPhase::starting);
  EXPECT_TRUE(tunnel->peers().empty());
  // The next line, with the interface there, brings the tunnel up without
  // waiting for the next poll.
  tunnel->setInterface("pelorin-wg");
  lab.wireGuard->emitLine("UAPI listener started");
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase(), SessionPhase::running);
  EXPECT_EQ(session()->utun(), "pelorin-wg");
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

// wireguard-go is in the ledger from its start, named with its program and
// its start, and leaves it once it has ended; the retry's takes its place.
TEST_F(ExitSessionTest, WireGuardGoIsInTheLedgerWhileItRuns) {
  lab.processInspector = std::make_shared<testlab::ScriptedProcessInspector>();
  engine = lab.makeEngine(queue, [this] { return queue->wallNow(); });
  const auto ledger = [&] {
    return Ledger::decode(testlab::readWholeFile(lab.stateFile("ledger.json")));
  };
  enable();
  ASSERT_EQ(lab.wireGuard->starts(), 1);
  EXPECT_EQ(ledger().processes, std::vector<std::int32_t>{4001});
  EXPECT_EQ(ledger().children,
            (std::map<std::int32_t, LedgerChild>{{4001, LedgerChild{"wireguard-go", 5001}}}));

  lab.wireGuard->last()->fakeProcess()->end(1);
  queue->runUntilIdle();
  EXPECT_TRUE(ledger().processes.empty());
  EXPECT_TRUE(ledger().children.empty());
  queue->advance(Seconds(3));
  ASSERT_EQ(lab.wireGuard->starts(), 2);
  EXPECT_EQ(ledger().processes, std::vector<std::int32_t>{4002});
  EXPECT_EQ(ledger().children,
            (std::map<std::int32_t, LedgerChild>{{4002, LedgerChild{"wireguard-go", 5002}}}));
}

// A service killed with its exit up leaves its wireguard-go in the ledger:
// the cleanup after it asks for exactly that process (its program, its
// start, so that a later process given its id is left alone), reports
// nothing when it has ended it, and names it when it could not, keeping it
// in the ledger for the next recovery.
TEST_F(ExitSessionTest, TheCleanupAfterAKilledServiceEndsItsWireGuardGoOrNamesIt) {
  lab.processInspector = std::make_shared<testlab::ScriptedProcessInspector>();
  engine = lab.makeEngine(queue, [this] { return queue->wallNow(); });
  enable();
  ASSERT_EQ(lab.wireGuard->starts(), 1);
  // Killed: nothing is stopped or given back, the ledger stays as it was.
  engine.reset();
  const std::string killed = testlab::readWholeFile(lab.stateFile("ledger.json"));

  struct Case {
    const char* name;
    LeftoverEnding::Outcome outcome;
    std::vector<std::string> stillRunning;
    std::vector<std::int32_t> kept;
  };
  const std::vector<Case> cases{
      {"ended", LeftoverEnding::Outcome::ended, {}, {}},
      {"still running",
       LeftoverEnding::Outcome::stillRunning,
       {"процесс wireguard-go прошлого запуска не завершился (pid 4001)"},
       {4001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlab::writeWholeFile(lab.stateFile("ledger.json"), killed);
    auto inspector = std::make_shared<testlab::ScriptedProcessInspector>(
        std::map<std::int32_t, LeftoverEnding>{{4001, {c.outcome, "wireguard-go"}}});
    lab.processInspector = inspector;
    auto cleanupQueue = std::make_shared<VirtualWorkQueue>();
    auto cleanup = lab.makeEngine(cleanupQueue);
    bool done = false;
    cleanup->cleanup([&] { done = true; });
    cleanupQueue->runUntilIdle();
    ASSERT_TRUE(done);
    EXPECT_EQ(
        inspector->asked(),
        (std::vector<testlab::ScriptedProcessInspector::Asked>{{4001, {"wireguard-go"}, 5001}}));
    EXPECT_EQ(cleanup->leftoversStillRunning(), c.stillRunning);
    const Ledger after = Ledger::decode(testlab::readWholeFile(lab.stateFile("ledger.json")));
    EXPECT_EQ(after.processes, c.kept);
    EXPECT_EQ(after.children.size(), c.kept.size());
  }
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
  EXPECT_EQ(session()->phase(), SessionPhase::starting);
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

// wireguard-go starts behind the block (nothing but the block is in yet:
// the bypass route to the server follows while it starts), and its peer
// comes only once the block is in.
TEST_F(ExitSessionTest, WireGuardGoStartsBehindTheBlockAndItsPeerComesAfterIt) {
  testlab::FakeTunnelScript late;
  late.interface = std::nullopt;
  lab.wireGuard->setScript(late);
  std::optional<RoutingTable> atStart;
  lab.wireGuard->setOnStart([&] { atStart = lab.routes->routingTable(); });
  enable();
  const std::vector<RouteSpec> block{{IPv4Network::lowerHalf, RouteSpec::Target::reject()},
                                     {IPv4Network::upperHalf, RouteSpec::Target::reject()}};
  ASSERT_TRUE(atStart);
  for (const RouteSpec& spec : block)
    EXPECT_TRUE(atStart->contains(spec)) << "the block before wireguard-go: " << spec.description();
  EXPECT_EQ(atStart->entries.size(), block.size()) << "no other route of the start before it";
  std::shared_ptr<testlab::FakeWireGuardTunnel> tunnel = lab.wireGuard->last();
  ASSERT_TRUE(tunnel);
  EXPECT_TRUE(tunnel->peers().empty());
  for (const RouteSpec& spec : block)
    EXPECT_TRUE(lab.routes->routingTable().contains(spec)) << spec.description();
  // The interface is there: the peer, and the halves take the block's place.
  tunnel->setInterface("pelorin-wg");
  lab.wireGuard->emitLine("UAPI listener started");
  queue->runUntilIdle();
  EXPECT_EQ(tunnel->peers().size(), 1u);
  EXPECT_TRUE(hasRoute("0.0.0.0/1", "pelorin-wg"));
  EXPECT_TRUE(hasRoute("128.0.0.0/1", "pelorin-wg"));
}

// Every start that ends before its tunnel runs still leaves the block in
// place (with the relay and the settings) while the retry or the fix waits.
TEST_F(ExitSessionTest, AStartThatEndsEarlyLeavesTheBlockInPlace) {
  // A lab of its own for each case.
  struct CaseLab : testlab::ExitSessionFixture {
    void TestBody() override {}
  };
  struct Case {
    const char* name;
    std::function<void(CaseLab&)> arrange;
    bool tunnelStarted;
  };
  const std::vector<Case> cases{
      {"no key", [](CaseLab& t) { t.privateKey.clear(); }, false},
      {"tunnel address", [](CaseLab& t) { t.profile.tunnelAddress = "ten/32"; }, false},
      {"no physical network", [](CaseLab& t) { t.lab.network->setPhysical(std::nullopt); }, false},
      {"server name unknown", [](CaseLab& t) { t.profile.endpointHost = "exit.example.net"; },
       false},
      {"no router",
       [](CaseLab& t) {
         PhysicalNetwork network = homeNetwork();
         network.router.reset();
         t.lab.network->setPhysical(network);
       },
       false},
      {"wireguard-go fails", [](CaseLab& t) { t.lab.wireGuard->failStarts("no tun"); }, true},
  };
  const std::vector<RouteSpec> block{{IPv4Network::lowerHalf, RouteSpec::Target::reject()},
                                     {IPv4Network::upperHalf, RouteSpec::Target::reject()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseLab t;
    t.SetUp();
    c.arrange(t);
    t.enable();
    EXPECT_EQ(t.lab.wireGuard->starts(), c.tunnelStarted ? 1 : 0);
    std::shared_ptr<ExitSession> exit = t.session();
    ASSERT_TRUE(exit);
    EXPECT_FALSE(exit->process());
    const RoutingTable table = t.lab.routes->routingTable();
    for (const RouteSpec& spec : block) EXPECT_TRUE(table.contains(spec)) << spec.description();
    EXPECT_TRUE(exit->systemApplied);
  }
}

// The block is the start's first step: IPv4's halves are blocked and IPv6
// is off on the physical links before the physical network is read and
// before wireguard-go starts, on a start that goes on and on one that ends
// early (no key yet).
TEST_F(ExitSessionTest, TheBlockStandsBeforeTheNetworkIsReadOrWireGuardStarts) {
  lab.settings->addService("eth0");
  struct Seen {
    bool read = false;
    bool blocked = false;
    bool ipv6Off = false;
    int tunnels = -1;
  };
  std::mutex lock;
  Seen seen;
  lab.network->onReading([&] {
    const std::vector<RouteSpec> block{{IPv4Network::lowerHalf, RouteSpec::Target::reject()},
                                       {IPv4Network::upperHalf, RouteSpec::Target::reject()}};
    const RoutingTable table = lab.routes->routingTable();
    std::lock_guard guard(lock);
    if (seen.read) return;
    seen.read = true;
    seen.blocked = std::all_of(block.begin(), block.end(),
                               [&](const RouteSpec& spec) { return table.contains(spec); });
    seen.ipv6Off = lab.settings->ipv6("eth0") == IPv6Setting::off();
    seen.tunnels = lab.wireGuard->starts();
  });
  for (const bool withKey : {true, false}) {
    SCOPED_TRACE(withKey ? "a start that goes on" : "a start without its key");
    {
      std::lock_guard guard(lock);
      seen = Seen{};
    }
    const int tunnelsBefore = lab.wireGuard->starts();
    if (!withKey) {
      privateKey.clear();
      queue->runSync([&] { Access::secrets(*engine).exits.erase(kExit); });
    }
    enable();
    if (!withKey) EXPECT_EQ(session()->phase(), SessionPhase::waitingSecrets);
    std::lock_guard guard(lock);
    ASSERT_TRUE(seen.read);
    EXPECT_TRUE(seen.blocked);
    EXPECT_TRUE(seen.ipv6Off);
    EXPECT_EQ(seen.tunnels, tunnelsBefore);
    disable();
  }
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
  EXPECT_EQ(session()->phase(), SessionPhase::running);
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
  EXPECT_EQ(exit->phase(), SessionPhase::running);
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
  ASSERT_EQ(session()->phase(), SessionPhase::starting);
  EXPECT_FALSE(session()->systemApplied);
  lab.wireGuard->last()->fakeProcess()->end(1);
  queue->runUntilIdle();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->phase(), SessionPhase::waitingRetry);
  EXPECT_TRUE(exit->systemApplied);
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return Access::physical(e); }), homeNetwork());
}

// A reading of the network that throws on its thread ends the start in
// its retry, never in a start left "connecting".
TEST_F(ExitSessionTest, AReadingOfTheNetworkThatThrowsEndsTheStartInItsRetry) {
  lab.network->setReadingThrows("netlink: out of memory");
  enable();
  std::shared_ptr<ExitSession> exit = session();
  ASSERT_EQ(exit->phase(), SessionPhase::waitingRetry);
  EXPECT_EQ(exit->attempts, 1);
  EXPECT_EQ(exit->detail, "не удалось прочитать физическую сеть: netlink: out of memory");
  EXPECT_TRUE(anyContains(watchdog(), "повтор через 2 с, попытка 1"));
  lab.network->setReadingThrows(std::nullopt);
  queue->advance(Seconds(2));
  handshakeNow();
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase(), SessionPhase::running);
}

// Its DNS servers' reading that throws after the network was told leaves
// the start on the network as told.
TEST_F(ExitSessionTest, ADNSServersReadingThatThrowsLeavesTheNetworkAsTold) {
  lab.network->setServersLater([] { throw std::runtime_error("resolvectl: out of memory"); });
  enable();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->phase(), SessionPhase::running);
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
    ASSERT_EQ(exit->phase(), SessionPhase::waitingRetry) << i;
    EXPECT_EQ(exit->attempts, static_cast<std::int64_t>(i + 1));
    ASSERT_TRUE(exit->retryAt());
    EXPECT_DOUBLE_EQ((*exit->retryAt() - queue->wallNow()).count(), delays[i]) << i;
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
  ASSERT_EQ(session()->status(), ConnectionStatus::connected);
  auto first = lab.wireGuard->last();
  first->fakeProcess()->end(1);
  queue->runUntilIdle();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->status(), ConnectionStatus::reconnecting);
  EXPECT_EQ(exit->phase(), SessionPhase::waitingRetry);
  EXPECT_FALSE(hasRoute("0.0.0.0/1", "pelorin-wg"));
  EXPECT_TRUE(anyContains(exitLog(), "Пелорин: wireguard-go завершился, код 1"));
  EXPECT_TRUE(anyContains(watchdog(), "жёсткий перезапуск через 2 с, попытка 1"));
  queue->advance(Seconds(2));
  EXPECT_EQ(lab.wireGuard->starts(), 2);
  EXPECT_EQ(session()->phase(), SessionPhase::running);
  // The first tunnel ending again (late) changes nothing.
  const std::size_t records = watchdog().size();
  first->fakeProcess()->end(1);
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase(), SessionPhase::running);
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
    EXPECT_EQ(exit->phase(), SessionPhase::idle);
    EXPECT_EQ(exit->status(), ConnectionStatus::disconnected);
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
      EXPECT_EQ(session()->phase(), SessionPhase::waitingRetry);
    }
    disable();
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
    disable();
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
  EXPECT_EQ(exit->phase(), SessionPhase::waitingRetry);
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

}  // namespace
}  // namespace pelorin::exit_session_test
