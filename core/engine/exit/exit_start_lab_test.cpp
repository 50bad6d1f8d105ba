// The exit in the routed lab with the engine started as the daemon starts
// it (state files on disk, the previous run's routes cleared, then the
// bootstrap): a damaged ledger at the start, a local DNS relay that goes
// silent while the exit runs, and which resolver serves the direct list's
// names in each DNS mode. Real Linux parts on the client (route manager,
// network probe, wireguard-go, the DNS forwarder on 127.0.0.1:53), a
// wireguard-go exit server with dnsmasq behind the router.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "core/crypto/wireguard_key.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/dns/dns_client.h"
#include "core/engine/state/engine_state_files.h"
#include "core/engine/state/helper_state.h"
#include "core/log/watchdog_record.h"
#include "core/store/ledger.h"
#include "core/text/language_scope.h"
#include "testlab/dnsmasq_server.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/exit_lab.h"
#include "testlab/engine/lab_queue_driving.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/http_echo_server.h"
#include "testlab/namespace_worker.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/test_files.h"

namespace pelorin::exit_start_lab_test {
namespace {

using namespace std::chrono_literals;
using Access = TunnelEngineTestAccess;
using testlab::RoutedLab;

const UUID kExit = *UUID::parse("22222222-3333-4444-8555-666666666666");
const IPv4Address kServerTunnel = IPv4Address::fromOctets(10, 66, 66, 1);
// A zone of the direct list that the router's DNS answers; the address is
// on no link of the lab.
constexpr const char* kDirectZone = "direct.lab.test";
constexpr const char* kDirectName = "www.direct.lab.test";
const IPv4Address kDirectAddress = IPv4Address::fromOctets(203, 0, 113, 80);
constexpr const char* kRelayCheck = "Локальный DNS выхода";

struct ExitStartLab : ::testing::Test {
  LanguageScope language{AppLanguage::ru};
  std::unique_ptr<RoutedLab> lab;
  testlab::EngineLab parts;
  std::unique_ptr<testlab::NamespaceWorker> clientSide;
  std::unique_ptr<testlab::NamespaceWorker> serverSide;
  std::unique_ptr<testlab::WireGuardExitServer> exitServer;
  std::unique_ptr<testlab::DnsmasqServer> exitDNS;
  std::unique_ptr<testlab::HttpEchoServer> echo;
  std::unique_ptr<testlab::FakeSystemTool> nmcli;
  std::shared_ptr<VirtualWorkQueue> queue;
  std::shared_ptr<TunnelEngine> engine;
  const std::string clientKey = WireGuardKey::generatePrivateKey();
  const std::string serverKey = WireGuardKey::generatePrivateKey();

  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE_TOOL("wireguard-go");
    PELORIN_REQUIRE_TOOL("wg");
    PELORIN_REQUIRE_TOOL("dnsmasq");
    PELORIN_REQUIRE_TOOL("python3");
    PELORIN_REQUIRE_TOOL("dig");
    RoutedLab::Options options;
    options.records = {{kDirectName, kDirectAddress}};
    lab = std::make_unique<RoutedLab>(options);
    clientSide =
        std::make_unique<testlab::NamespaceWorker>(lab->client(), std::vector<std::string>{"/run"});
    serverSide =
        std::make_unique<testlab::NamespaceWorker>(lab->server(), std::vector<std::string>{"/run"});
    exitServer = std::make_unique<testlab::WireGuardExitServer>(
        *serverSide, parts.root.file("server.log"), serverKey, *WireGuardKey::publicKey(clientKey));
    testlab::DnsRecords records;
    records.addresses = {{"echo.lab.test", kServerTunnel}};
    records.localZones = {"lab.test"};
    exitDNS = std::make_unique<testlab::DnsmasqServer>(lab->server(), kServerTunnel, 53, records);
    echo = std::make_unique<testlab::HttpEchoServer>(lab->server(), kServerTunnel, 80);
    parts.files->createDirectory(parts.paths.supportDirectory, 0700);
    parts.files->createDirectory(parts.paths.logDirectory, 0750);
  }

  void TearDown() override {
    stopRun();
    echo.reset();
    exitDNS.reset();
    exitServer.reset();
    serverSide.reset();
    clientSide.reset();
  }

  // What an earlier run left on disk: the exit configured and enabled,
  // with its key, and the direct list's domains.
  void writeStartFiles(const std::vector<std::string>& directDomains = {}) {
    HelperState state;
    state.configuration.exits = {
        testlab::labExitProfile(kExit, *WireGuardKey::publicKey(serverKey))};
    state.configuration.directList.domains = directDomains;
    state.enabled = {kExit};
    EngineStateFiles files(parts.files, parts.paths.supportDirectory, now);
    ASSERT_TRUE(files.writeState(state));
    SecretsBundle secrets;
    secrets.exits[kExit] = ExitSecrets{clientKey, ""};
    ASSERT_FALSE(files.writeSecrets(secrets));
  }

  // One run of the daemon on the client, in its start order: the previous
  // run's routes cleared (its exit halves kept as blocks), then the engine
  // started and its bootstrap run.
  void startRun() {
    testlab::LabExitServices services = testlab::labExitServices(parts);
    nmcli = std::move(services.nmcli);
    std::shared_ptr<LinuxRouteManager> routes = services.routes;
    queue = std::make_shared<VirtualWorkQueue>();
    engine = TunnelEngine::make(EngineEnvironment::make(std::move(services.members)), parts.logs,
                                "lab", queue);
    clientSide->call([&] {
      routes->setProtectionKept(true);
      routes->removePreviousRun(true);
      engine->start();
      queue->runUntilIdle();
      return 0;
    });
  }

  // The daemon's stop: timers cancelled, the system restored; then the
  // engine and everything it holds (the relay's sockets too) go away.
  void stopRun() {
    if (!engine) return;
    clientSide->call([&] {
      engine->shutdown([] {});
      queue->runUntilIdle();
      return 0;
    });
    engine.reset();
    queue.reset();
    nmcli.reset();
  }

  template <typename Work>
  void drive(Work work) {
    testlab::driveQueue(*clientSide, *queue, work);
  }
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    return testlab::advanceQueueUntil(*clientSide, *queue, condition, limit);
  }
  std::shared_ptr<ExitSession> session() { return engine->exitSessions().current(); }
  bool connected() { return session() && session()->status() == ConnectionStatus::connected; }

  std::vector<WatchdogRecord> records(const std::string& check) const {
    std::vector<WatchdogRecord> found;
    std::istringstream log(watchdog());
    std::string line;
    while (std::getline(log, line)) {
      std::optional<WatchdogRecord> record = WatchdogRecord::parse(line);
      if (record && record->check == check) found.push_back(*record);
    }
    return found;
  }
  std::vector<WatchdogRecord> unreadLedgerRecords() const {
    std::vector<WatchdogRecord> found = records("Восстановление");
    std::erase_if(found, [](const WatchdogRecord& record) {
      return !record.result.starts_with("ledger.json не прочитан: ");
    });
    return found;
  }
  std::string watchdog() const {
    return testlab::readWholeFile(parts.paths.logDirectory + "/watchdog.log");
  }
  std::string exitLog() const {
    return testlab::readWholeFile(parts.paths.logDirectory + "/connection-" + kExit.text() +
                                  ".log");
  }
  std::vector<std::string> brokenCopies() const {
    std::vector<std::string> copies;
    for (const std::string& name : testlab::directoryEntries(parts.paths.supportDirectory)) {
      if (name.starts_with("ledger.json.broken-")) copies.push_back(name);
    }
    return copies;
  }
  std::string clientRoutes() {
    return clientSide->exec({"ip", "-4", "route", "show", "table", "all"}).output;
  }
  // The direct list's split-DNS entry for the zone, as the engine wants it
  // while the exit runs with direct DNS: the router's DNS on the physical
  // link.
  static SplitDNSEntry directListEntry() {
    return SplitDNSEntry{*DomainName::parse(kDirectZone),
                         {RoutedLab::routerClientAddress},
                         ResolverFile::Owner::directList(),
                         std::string(RoutedLab::clientInterface)};
  }
  std::optional<SplitDNSEntry> writtenEntry() {
    const std::map<DomainName, SplitDNSEntry> written = parts.splitDNS->written();
    auto found = written.find(*DomainName::parse(kDirectZone));
    if (found == written.end()) return std::nullopt;
    return found->second;
  }
};

TEST_F(ExitStartLab, ADamagedLedgerIsSetAsideOnceAndTheStartGoesOn) {
  writeStartFiles();
  const std::string ledgerPath = parts.stateFile("ledger.json");
  // Damaged where it lies, private as the engine writes it.
  parts.files->writeText("{}", ledgerPath, 0600);
  // A route of another program that no ledger names: it must stay.
  clientSide->execOrThrow({"ip", "route", "add", "203.0.113.60/32", "via", "192.0.2.1"});
  // A route the crashed run left, which the damaged ledger listed: the
  // route manager's own clean-up of protocol 157 still takes it away.
  clientSide->execOrThrow({"ip", "route", "add", "203.0.113.61/32", "via", "192.0.2.1", "table",
                           "5200", "proto", "157"});

  startRun();
  std::vector<WatchdogRecord> unread = unreadLedgerRecords();
  ASSERT_EQ(unread.size(), 1u) << watchdog();
  EXPECT_FALSE(unread[0].ok);
  EXPECT_EQ(unread[0].profileName, "—");
  // The decoding error is named.
  EXPECT_GT(unread[0].result.size(), std::string("ledger.json не прочитан: ").size());
  const std::vector<std::string> copies = brokenCopies();
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = parts.paths.supportDirectory + "/" + copies[0];
  EXPECT_EQ(unread[0].action, "копия: " + copy);
  EXPECT_EQ(testlab::readWholeFile(copy), "{}");
  EXPECT_EQ(testlab::fileMode(copy), 0600u);
  // The damaged text no longer lies in place: the file reads again.
  const std::string replaced = testlab::readWholeFile(ledgerPath);
  EXPECT_NE(replaced, "{}");
  EXPECT_NO_THROW((void)Ledger::decode(replaced)) << replaced;
  // Nothing was invented to undo: no recovery of the previous run.
  for (const WatchdogRecord& record : records("Восстановление"))
    EXPECT_FALSE(record.result.starts_with("убраны следы прошлого запуска")) << record.result;

  // The start went on: its record, and the enabled exit connects.
  std::vector<WatchdogRecord> started = records("Служба");
  ASSERT_EQ(started.size(), 1u) << watchdog();
  EXPECT_EQ(started[0].result, "запущен, версия lab");
  ASSERT_TRUE(runUntil([&] { return connected(); })) << exitLog();
  std::string table = clientRoutes();
  EXPECT_NE(table.find("0.0.0.0/1 dev pelorin-wg"), std::string::npos) << table;
  EXPECT_NE(table.find("203.0.113.60 via 192.0.2.1 dev client0"), std::string::npos) << table;
  EXPECT_NE(table.find("default via 192.0.2.1 dev client0"), std::string::npos) << table;
  EXPECT_EQ(table.find("203.0.113.61"), std::string::npos) << table;
  // The running exit's routes reach the ledger on disk.
  EXPECT_TRUE(runUntil([&] {
    return !Ledger::decode(testlab::readWholeFile(ledgerPath)).routes.empty();
  })) << testlab::readWholeFile(ledgerPath);

  // The next start finds nothing damaged: no record, no copy.
  stopRun();
  startRun();
  EXPECT_EQ(unreadLedgerRecords().size(), 1u) << watchdog();
  EXPECT_EQ(brokenCopies().size(), 1u);
  EXPECT_EQ(records("Служба").size(), 2u);
  ASSERT_TRUE(runUntil([&] { return connected(); })) << exitLog();
  table = clientRoutes();
  EXPECT_NE(table.find("203.0.113.60 via 192.0.2.1 dev client0"), std::string::npos) << table;
}

TEST_F(ExitStartLab, ASilentRelayIsRestartedOnceThenTheExitsDNSGoesDirect) {
  PELORIN_REQUIRE_TOOL("nft");
  writeStartFiles({kDirectZone});
  startRun();
  ASSERT_TRUE(runUntil([&] {
    return connected() && session()->dnsMode == ExitDNSMode::relay &&
           engine->exitSessions().exitDNSRunning() && session()->utun();
  })) << exitLog();
  // With the relay in use it answers the direct zone itself (through the
  // physical network): no split-DNS entry for the direct list.
  DNSLookup lookup;
  clientSide->call([&] {
    lookup =
        DNSClient::query(kDirectName, IPv4Address::fromOctets(127, 0, 0, 1), 53, std::nullopt, 5);
    return 0;
  });
  ASSERT_EQ(lookup.status, DNSLookup::Status::ok) << lookup.detail.value_or("");
  EXPECT_EQ(lookup.addresses, std::vector<IPv4Address>{kDirectAddress});
  EXPECT_FALSE(writtenEntry());

  // Queries over UDP to port 53 on loopback are dropped from now on.
  clientSide->execOrThrow({"nft", "add", "table", "inet", "pelorinlab"});
  clientSide->execOrThrow({"nft", "add", "chain", "inet", "pelorinlab", "in",
                           "{ type filter hook input priority 0; }"});
  clientSide->execOrThrow({"nft", "add", "rule", "inet", "pelorinlab", "in", "iifname", "lo", "udp",
                           "dport", "53", "drop"});

  // The watchdog's probe finds the relay silent, restarts it once, and the
  // check a second later gives it up for direct DNS.
  ASSERT_TRUE(runUntil([&] { return session()->dnsMode == ExitDNSMode::direct; }, 90s))
      << watchdog();
  const std::vector<WatchdogRecord> relay = records(kRelayCheck);
  auto restart = std::find_if(relay.begin(), relay.end(), [](const WatchdogRecord& record) {
    return record.action == "перезапуск ретранслятора";
  });
  auto direct = std::find_if(relay.begin(), relay.end(), [](const WatchdogRecord& record) {
    return record.action == "прямой DNS выхода";
  });
  ASSERT_NE(restart, relay.end()) << watchdog();
  ASSERT_NE(direct, relay.end()) << watchdog();
  EXPECT_LT(restart - relay.begin(), direct - relay.begin());
  EXPECT_EQ(std::count_if(relay.begin(), relay.end(),
                          [](const WatchdogRecord& record) {
                            return record.action == "перезапуск ретранслятора";
                          }),
            1);
  EXPECT_FALSE(restart->ok);
  EXPECT_EQ(restart->result, "ретранслятор не отвечает на 127.0.0.1:53");
  EXPECT_EQ(direct->result, "ретранслятор не отвечает на 127.0.0.1:53");
  EXPECT_EQ(direct->profileName, "Lab");

  // The snapshot says so, with the warning; the exit itself stays up.
  const EngineSnapshot published = engine->publishedSnapshot();
  const SessionSnapshot* exit = published.session(kExit);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->exitDNS, ExitDNSMode::direct);
  EXPECT_EQ(exit->status, ConnectionStatus::connected);
  const std::string warning =
      "Ретранслятор DNS перестал отвечать, DNS возвращён на 10.66.66.1 напрямую. Он вернётся при "
      "следующем подключении выхода.";
  EXPECT_NE(std::find(exit->warnings.begin(), exit->warnings.end(), warning), exit->warnings.end());
  EXPECT_FALSE(engine->exitSessions().exitDNSRunning());

  // The direct list's names now go to the router's DNS on the physical
  // link, and the relay no longer serves their zone (asked over TCP, which
  // the rule lets through).
  EXPECT_EQ(writtenEntry(), directListEntry());
  const testlab::ProgramResult tcp =
      clientSide->exec({"dig", "+tcp", "+time=2", "+tries=1", "@127.0.0.1", kDirectName, "A"});
  EXPECT_EQ(tcp.output.find(kDirectAddress.description()), std::string::npos) << tcp.output;
  EXPECT_NE(tcp.output.find("status: SERVFAIL"), std::string::npos) << tcp.output;

  // No probe runs in direct mode: the check stays where it is.
  const std::size_t recorded = records(kRelayCheck).size();
  runUntil([] { return false; }, 5s);
  EXPECT_EQ(records(kRelayCheck).size(), recorded) << watchdog();
  EXPECT_EQ(session()->dnsMode, ExitDNSMode::direct);
}

TEST_F(ExitStartLab, WithoutTheRelayTheDirectListAsksTheRoutersDNSUntilTheExitGoesOff) {
  writeStartFiles({kDirectZone});
  testlab::writeWholeFile(parts.stateFile("no-dns-proxy"), "");
  startRun();
  ASSERT_TRUE(runUntil([&] { return connected(); })) << exitLog();
  EXPECT_EQ(session()->dnsMode, ExitDNSMode::direct);
  EXPECT_FALSE(engine->exitSessions().exitDNSRunning());
  EXPECT_EQ(writtenEntry(), directListEntry());
  // That server answers the zone's names, and the client reaches it past
  // the exit.
  const testlab::ProgramResult dig =
      clientSide->exec({"dig", "+short", "+time=2", "+tries=1", "@192.0.2.1", kDirectName, "A"});
  EXPECT_NE(dig.output.find(kDirectAddress.description()), std::string::npos) << dig.output;
  const std::string road = clientSide->exec({"ip", "-4", "route", "get", "192.0.2.1"}).output;
  EXPECT_NE(road.find("dev client0"), std::string::npos) << road;

  // The exit goes off: the entry goes with it.
  drive([&] {
    EXPECT_EQ(engine->handle(HelperRequest{HelperRequest::SetEnabled{kExit, false}}),
              HelperResponse::ok());
  });
  EXPECT_FALSE(writtenEntry());
  const std::vector<DomainName> removals = parts.splitDNS->removals();
  EXPECT_NE(std::find(removals.begin(), removals.end(), *DomainName::parse(kDirectZone)),
            removals.end());
}

}  // namespace
}  // namespace pelorin::exit_start_lab_test
