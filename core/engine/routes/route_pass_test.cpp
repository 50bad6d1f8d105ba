// The engine's route pass and its helpers: what it logs, when it writes the
// ledger, which checks apply, the driver's words, and names resolved
// through the physical network.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto/wireguard_key.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/session_phases.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/test_files.h"

namespace pelorin::route_pass_test {
namespace {

using Access = TunnelEngineTestAccess;
using testlab::fileLines;
using testlab::readWholeFile;

const UUID kExit = *UUID::parse("11111111-2222-4333-8444-555555555555");

// The parse result is dereferenced unchecked, so the text must be a well-formed IPv4 literal.
IPv4Address address(const char* text) {
  return *IPv4Address::parse(text);
}

// Counts matching lines, not occurrences: a line that holds the part twice adds one.
int countWith(const std::vector<std::string>& lines, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) ++count;
  return count;
}

struct RoutePassTest : ::testing::Test {
  // Members are built in this order and destroyed in reverse: the engine needs the lab and the
  // queue at construction, and its clock callback reads the queue through this fixture.
  testlab::EngineLab lab;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  // Wall time comes from the virtual queue, so it does not depend on the real clock.
  std::shared_ptr<TunnelEngine> engine = lab.makeEngine(queue, [this] { return queue->wallNow(); });
  // The tests compare Russian texts word for word, so the language is fixed for the life of the
  // fixture.
  LanguageScope language{AppLanguage::ru};

  void SetUp() override {
    lab.files->createDirectory(lab.paths.supportDirectory, 0700);
    lab.files->createDirectory(lab.paths.logDirectory, 0750);
    PhysicalNetwork network;
    network.interface = "eth0";
    network.address = address("192.0.2.2");
    network.subnet = IPv4Subnet{address("192.0.2.2"), 24};
    network.router = address("192.0.2.1");
    // Only one distinct usable server is in this list: the loopback and zero addresses and the
    // repeated router are there to be dropped by directLookupServers.
    network.dnsServers = {address("192.0.2.1"), address("127.0.0.53"), address("0.0.0.0"),
                          address("192.0.2.1")};
    // This sets the lab's network only. The engine's own view of it is filled in through
    // Access::physical, by exitUp or by the test itself.
    lab.network->setPhysical(network);
  }

  // Runs the work on the engine's queue and hands back its result. The work must return a value,
  // not void or a reference, because an optional carries it out of the callback; the optional also
  // spares the type a default constructor.
  template <typename Work>
  auto onQueue(Work work) {
    std::optional<decltype(work(*engine))> result;
    queue->runSync([&] { result.emplace(work(*engine)); });
    // Relies on runSync having finished the work by now; until then the optional is empty.
    return std::move(*result);
  }

  // An enabled exit whose tunnel is up (routes active), with a direct network.
  void exitUp() {
    ExitProfile profile;
    profile.id = kExit;
    profile.endpointHost = "198.51.100.2";
    profile.tunnelAddress = "10.66.66.2/32";
    // The configuration, the enabled id, the network and the session are set in one work item, so
    // no other work on the queue meets an exit that is only half set up.
    queue->runSync([&] {
      PelorinConfiguration& configuration = Access::configuration(*engine);
      configuration.exits = {profile};
      configuration.directList.addresses = {"203.0.113.0/24"};
      Access::enabledIDs(*engine).insert(kExit);
      Access::physical(*engine) = lab.network->physicalNetwork();
      ExitSession& session = engine->exitSessions().prepare(profile, false);
      // A run that is under way: its tunnel is not yet confirmed.
      testlab::reachPhase(session, SessionPhase::running, ConnectionStatus::connecting,
                          "pelorin-wg");
      // The same address as the profile's endpointHost, given directly so that no name has to be
      // resolved.
      session.endpoint = address("198.51.100.2");
    });
  }
  std::vector<std::string> exitLog() {
    return fileLines(lab.paths.logDirectory + "/connection-" + kExit.text() + ".log");
  }
  std::vector<std::string> watchdog() {
    return fileLines(lab.paths.logDirectory + "/watchdog.log");
  }
};

TEST_F(RoutePassTest, NothingEnabledChangesNothingAndWritesNothing) {
  ReconcileReport report = onQueue([](TunnelEngine& e) { return e.applyRoutes(); });
  EXPECT_TRUE(report.isEmpty());
  EXPECT_FALSE(std::filesystem::exists(lab.stateFile("ledger.json")));
  // The counter shows that the route table was left alone, which an empty report by itself would
  // not prove.
  EXPECT_EQ(lab.routes->changeCount(), 0);
}

TEST_F(RoutePassTest, AddedRoutesAreLoggedToTheExitAndWrittenOnce) {
  exitUp();
  ReconcileReport report = onQueue([](TunnelEngine& e) { return e.applyRoutes(); });
  EXPECT_FALSE(report.added.empty());
  // The direct network goes to the physical router, while the lower half of the address space goes
  // into the tunnel interface.
  EXPECT_EQ(countWith(exitLog(), "Пелорин: маршрут 203.0.113.0/24 → 192.0.2.1 поставлен"), 1);
  EXPECT_EQ(countWith(exitLog(), "Пелорин: маршрут 0.0.0.0/1 → pelorin-wg поставлен"), 1);
  const std::string ledger = readWholeFile(lab.stateFile("ledger.json"));
  // The file holds JSON with the slash escaped, so the raw string looks for a backslash before
  // "/24".
  EXPECT_NE(ledger.find(R"("203.0.113.0\/24")"), std::string::npos) << ledger;
  // Nothing changed: the next pass neither logs nor writes.
  std::filesystem::remove(lab.stateFile("ledger.json"));
  // With the ledger deleted, a second write would show as the file coming back; the saved line
  // count does the same for the log.
  const std::size_t logged = exitLog().size();
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return e.applyRoutes(); }).isEmpty());
  EXPECT_FALSE(std::filesystem::exists(lab.stateFile("ledger.json")));
  EXPECT_EQ(exitLog().size(), logged);
}

// The connections a pass moves are reset in a work item after the pass:
// a request that adds direct networks is answered first, with its routes
// in; the same connections end after it.
TEST_F(RoutePassTest, ARequestsNewDirectNetworksAreResetAfterItsAnswer) {
  exitUp();
  onQueue([](TunnelEngine& e) { return e.applyRoutes(); });
  queue->runUntilIdle();
  using Call = testlab::FakeConnectionReset::Call;
  const Call first{address("10.66.66.2"), {*IPv4Network::parse("203.0.113.0/24")}};
  ASSERT_EQ(lab.connectionReset->calls(), std::vector<Call>{first});

  // A profile the request may carry (with its server's key and DNS), of an
  // exit that runs.
  const std::string serverKey = *WireGuardKey::publicKey(WireGuardKey::generatePrivateKey());
  queue->runSync([&] {
    testlab::reachPhase(*engine->exitSessions().current(), SessionPhase::running);
    // The configured exit and the session's own copy of the profile get the same key and DNS;
    // otherwise the request would differ from the running exit in more than its direct list.
    for (ExitProfile* profile : {&Access::configuration(*engine).exits.front(),
                                 &engine->exitSessions().current()->profile}) {
      profile->serverPublicKey = serverKey;
      profile->dnsServers = {"10.66.66.1"};
    }
  });
  // Copied after the key and DNS are in place, so the added network below is the only difference
  // from the current configuration.
  PelorinConfiguration wider = onQueue([](TunnelEngine& e) { return Access::configuration(e); });
  wider.directList.addresses.push_back("198.51.100.128/25");
  std::optional<HelperResponse> answer;
  std::size_t resetsAtAnswer = 0;
  bool routeAtAnswer = false;
  // The callback records the resets and the route table at the moment of the answer; read after
  // runUntilIdle, they would no longer show which came first.
  engine->submit(
      HelperRequest{HelperRequest::ApplyConfiguration{wider}}, [&](HelperResponse response) {
        answer = std::move(response);
        resetsAtAnswer = lab.connectionReset->calls().size();
        routeAtAnswer =
            !lab.routes->routingTable().routesTo(*IPv4Network::parse("198.51.100.128/25")).empty();
      });
  queue->runUntilIdle();
  ASSERT_EQ(answer, HelperResponse::ok());
  EXPECT_TRUE(routeAtAnswer) << "the routes are in when it answers";
  EXPECT_EQ(resetsAtAnswer, 1u) << "no reset before the answer";
  EXPECT_EQ(lab.connectionReset->calls(),
            (std::vector<Call>{
                first, {address("10.66.66.2"), {*IPv4Network::parse("198.51.100.128/25")}}}));
}

// A network that a later pass took out of the direct list before the
// resets came keeps its connections through the tunnel; those opened to it
// directly meanwhile are reset.
TEST_F(RoutePassTest, AResetSkipsANetworkThatWentBackBeforeItRan) {
  exitUp();
  // Both passes share one work item, so the resets queued by the first cannot run before the
  // second has taken the network back.
  queue->runSync([&] {
    engine->applyRoutes();
    Access::configuration(*engine).directList.addresses.clear();
    engine->applyRoutes();
  });
  queue->runUntilIdle();
  using Call = testlab::FakeConnectionReset::Call;
  EXPECT_EQ(lab.connectionReset->calls(),
            (std::vector<Call>{{address("192.0.2.2"), {*IPv4Network::parse("203.0.113.0/24")}}}));
}

TEST_F(RoutePassTest, APersistentFailureIsLoggedOnce) {
  exitUp();
  // This must equal the route the pass plans, both network and gateway, for the failure to apply
  // to it.
  RouteSpec spec{*IPv4Network::parse("203.0.113.0/24"),
                 RouteSpec::Target::gateway(address("192.0.2.1"))};
  lab.routes->failAdd(spec, RouteOperationResult::failed("Network is down"));
  // Three passes meet the same failure, yet the log below holds one line and not three.
  for (int pass = 0; pass < 3; ++pass) onQueue([](TunnelEngine& e) { return e.applyRoutes(); });
  EXPECT_EQ(countWith(exitLog(), "не встал: Network is down"), 1);
}

TEST_F(RoutePassTest, ChecksFollowOverridesKindsAndTheGlobalSwitch) {
  InternalProfile internal;
  internal.id = *UUID::parse("0F1E2D3C-4B5A-4978-8877-665544332211");
  ExitProfile exit;
  exit.id = kExit;
  // The exit turns off a check that is on for the internal profile below, so the first two
  // expectations differ through this override.
  exit.checkOverrides.set(CheckOverride::off, CheckKind::process);
  queue->runSync([&] {
    PelorinConfiguration& configuration = Access::configuration(*engine);
    configuration.profiles = {internal};
    configuration.exits = {exit};
  });
  auto check = [&](CheckKind kind, const UUID& id) {
    return onQueue([&](TunnelEngine& e) { return e.state().isCheckEnabled(kind, id); });
  };
  EXPECT_FALSE(check(CheckKind::process, kExit));
  EXPECT_TRUE(check(CheckKind::process, internal.id));
  // With no overrides of its own, the internal profile has process and authFailure on, and
  // tcpProbe and directRoutes off.
  EXPECT_FALSE(check(CheckKind::tcpProbe, internal.id));
  EXPECT_FALSE(check(CheckKind::directRoutes, internal.id));
  EXPECT_TRUE(check(CheckKind::authFailure, internal.id));
}

TEST_F(RoutePassTest, TheDriversOwnWordsReplaceTheGenericOnes) {
  // The generic text names wireguard-go and utun. The interface name is replaced in both
  // expectations, the program name only once the driver reports another one.
  const std::string text =
      "Пелорин: wireguard-go не открыл utun за 10 секунд, процесс останавливается";
  EXPECT_EQ(onQueue([&](TunnelEngine& e) { return e.exitSessions().wireGuardInterfaceText(text); }),
            "Пелорин: wireguard-go не открыл pelorin-wg за 10 секунд, процесс останавливается");
  lab.wireGuard->setBackendName("WireGuard");
  EXPECT_EQ(onQueue([&](TunnelEngine& e) { return e.exitSessions().wireGuardInterfaceText(text); }),
            "Пелорин: WireGuard не открыл pelorin-wg за 10 секунд, процесс останавливается");
}

TEST_F(RoutePassTest, NamesResolveThroughThePhysicalNetwork) {
  lab.network->setName("vpn.example", {address("203.0.113.7")});
  // An empty list is an answer without addresses, reported as "not found". The name silent.example
  // is never set, so it stands for a server that does not reply.
  lab.network->setName("gone.example", {});
  struct Case {
    const char* name;
    bool physical;
    std::optional<IPv4Address> address;
    std::optional<std::string> failure;
  };
  // A literal address resolves without a physical network once its blanks are trimmed, while a
  // name needs that network. A blank name gives neither an address nor a failure.
  const std::vector<Case> cases{
      {" 203.0.113.7 ", false, address("203.0.113.7"), std::nullopt},
      {"vpn.example", true, address("203.0.113.7"), std::nullopt},
      {"vpn.example", false, std::nullopt, "нет физической сети (Wi-Fi или Ethernet)"},
      {"gone.example", true, std::nullopt, "имя gone.example не найдено"},
      {"silent.example", true, std::nullopt, "DNS физической сети не ответил на silent.example"},
      {"  ", true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = onQueue([&](TunnelEngine& e) {
      // Set anew for each case, so the row without a network does not affect the rows after it.
      Access::physical(e) = c.physical ? lab.network->physicalNetwork() : std::nullopt;
      return e.directDomains().resolveViaPhysicalDNS(c.name);
    });
    EXPECT_EQ(result.first, c.address) << c.name;
    EXPECT_EQ(result.second, c.failure) << c.name;
  }
  // Loopback, 0.0.0.0 and repeats are no servers to ask.
  EXPECT_EQ(onQueue([](TunnelEngine& e) {
              Access::physical(e) = e.environment().network->physicalNetwork();
              return e.directDomains().directLookupServers();
            }),
            std::vector<IPv4Address>{address("192.0.2.1")});
}

TEST_F(RoutePassTest, TheProbesProfileDNSRowExpectsTheTunnelExactlyWhenThePlannerRoutesItThere) {
  // Internal connection without a running session: its tunnel is down.
  InternalProfile internal;
  internal.id = *UUID::parse("0F1E2D3C-4B5A-4978-8877-665544332211");
  internal.host = "203.0.113.10";
  internal.addresses = {"10.20.0.0/16"};
  struct Case {
    const char* dns;
    bool tunnelLine;  // expected the tunnel (down: a warning) rather than eth0
  };
  const std::vector<Case> cases{
      {"10.30.0.53", true},   // private and off-link: the planner sends it into the tunnel
      {"10.20.0.53", true},   // inside the profile's own network
      {"192.0.2.53", false},  // in the physical subnet (documentation range, not public)
      {"8.8.8.8", false},     // public: no tunnel route
  };
  // Without a tunnel route every destination falls to this default, which is why the rows below
  // end at eth0.
  KernelRoute physicalDefault;
  physicalDefault.destination = *IPv4Network::parse("0.0.0.0/0");
  physicalDefault.kind = KernelRoute::Kind::gateway;
  physicalDefault.interface = "eth0";
  physicalDefault.nextHop = address("192.0.2.1");
  lab.routes->seed(physicalDefault);
  for (const Case& c : cases) {
    internal.dnsServer = c.dns;
    RouteProbeReport report = onQueue([&](TunnelEngine& e) {
      // The profile is replaced on each round, as only its DNS server changes between cases.
      Access::configuration(e).profiles = {internal};
      Access::physical(e) = lab.network->physicalNetwork();
      return e.routeProbe(internal.id);
    });
    ASSERT_EQ(report.lines.size(), 3u) << c.dns;
    // The DNS row comes third, after the size check that makes this index valid.
    const RouteProbeReport::Line& dns = report.lines[2];
    EXPECT_EQ(dns.label, "DNS профиля");
    if (c.tunnelLine) {
      EXPECT_EQ(dns.expected, "ppp туннеля") << c.dns;
      EXPECT_EQ(dns.verdict, RouteProbeReport::Verdict::warning) << c.dns;
      EXPECT_EQ(dns.note, "туннель не подключён: пакет уйдёт в eth0") << c.dns;
    } else {
      EXPECT_EQ(dns.expected, "eth0") << c.dns;
      EXPECT_EQ(dns.verdict, RouteProbeReport::Verdict::ok) << c.dns;
      EXPECT_EQ(dns.note,
                "через физический интерфейс eth0. публичный или локальный адрес: маршрут в "
                "туннель не ставится")
          << c.dns;
    }
  }
  // Four cases were probed, and each probe writes one such line.
  EXPECT_EQ(countWith(watchdog(), "Проверить маршрут"), 4);
}

TEST_F(RoutePassTest, TheExitProbeNamesAForeignFullTunnel) {
  exitUp();
  // Together the two halves cover all IPv4 addresses, and each is more specific than a default
  // route, so they take all traffic without replacing it.
  for (const char* half : {"0.0.0.0/1", "128.0.0.0/1"}) {
    KernelRoute route;
    route.destination = *IPv4Network::parse(half);
    route.interface = "tun0";
    route.label = half;
    lab.routes->seed(route);
  }
  queue->runSync([&] {
    // The exit's run stays but no longer counts its own routes as active, leaving the tun0 routes
    // as the ones that carry the internet.
    if (ExitRunning* up = engine->exitSessions().current()->running()) up->routesActive = false;
  });
  RouteProbeReport report = onQueue([](TunnelEngine& e) { return e.routeProbe(kExit); });
  ASSERT_GE(report.lines.size(), 2u);
  EXPECT_EQ(report.lines[1].label, "Интернет (1.1.1.1)");
  EXPECT_EQ(report.lines[1].verdict, RouteProbeReport::Verdict::warning);
  const std::string suffix =
      " Чужой VPN забирает весь интернет: 0.0.0.0/1 → tun0, 128.0.0.0/1 → tun0.";
  // Guards the unsigned subtraction below, which would wrap if the summary were shorter than the
  // suffix.
  ASSERT_GE(report.summary.size(), suffix.size());
  EXPECT_EQ(report.summary.substr(report.summary.size() - suffix.size()), suffix);
  // The probe's finding also reaches the published snapshot, one entry per half.
  EXPECT_EQ(engine->publishedSnapshot().foreignFullTunnel,
            (std::vector<std::string>{"0.0.0.0/1 → tun0", "128.0.0.0/1 → tun0"}));
}

}  // namespace
}  // namespace pelorin::route_pass_test
