/*
 * Runs the exit session's watchdog checks against scripted network, DNS and host doubles on a
 * virtual queue, then reads the outcome back from the log directory on disk. The fixture first
 * sets up a connected session; a test then spoils one piece of it or of the pass's inputs, runs a
 * pass, and compares the newest record, the host's recorded calls or the session's own fields. DNS
 * probes finish later on the queue, so several tests change the session or the clock between a
 * probe's start and its answer. Expected texts are literal Russian, which ties the tests to the
 * language scope held by the fixture.
 */
#include "core/engine/exit/exit_session_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/dispatch/virtual_work_queue.h"
#include "core/log/log_reading.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/fake_exit_check_host.h"
#include "testlab/engine/scripted_processes.h"
#include "testlab/engine/session_phases.h"

namespace pelorin::exit_session_checks_test {
namespace {

const IPv4Address kServer = IPv4Address::fromOctets(198, 51, 100, 2);

// Records name their check by its displayed title, so a look-up has to build the title from the
// texts of the language in force when the record was written.
std::string title(CheckKind check) {
  return PlatformTexts::current().checkTitle(check, ProfileKind::exit);
}

class ExitChecks : public ::testing::Test {
 public:
  void SetUp() override {
    std::filesystem::create_directories(lab.paths.logDirectory);
    // The doubles must replace the members before EngineEnvironment::make takes them. The wall
    // clock is the queue's, so the ages the checks compute agree with the stamps set on the
    // session below.
    EngineEnvironment::Members members = lab.members(queue->wallClock());
    members.network = probe;
    members.dns = relay;
    checks = ExitSessionChecks::make(host, host.state, host.changes, host.relayRunning,
                                     EngineEnvironment::make(members), lab.logs, queue, checkLog);
    host.applyAtBlockEnds(*queue);
    // The checks ask this for the current session, which lets a test swap the session while a
    // probe is still out.
    checks->setExitLookup([this] { return &exit; });

    host.state.configuration.exits = {exit.profile};
    // Left empty, this turns off none of the checks in the failure table: each of them still
    // writes its record.
    host.state.configuration.watchdog.checks = {};
    PhysicalNetwork physical;
    physical.interface = "eth0";
    physical.address = IPv4Address::fromOctets(192, 0, 2, 2);
    physical.subnet = IPv4Subnet{physical.address, 24};
    physical.router = IPv4Address::fromOctets(192, 0, 2, 1);
    host.state.physical = physical;
    host.verdict = {std::string("eth0"), std::nullopt};

    testlab::reachPhase(exit, SessionPhase::running, ConnectionStatus::connected, "pelorin-wg");
    exit.endpoint = kServer;
    exit.dnsMode = ExitDNSMode::relay;
    // The three stamps start at the queue's present, so their ages are zero until a test moves
    // them back.
    exit.startedAt = queue->wallNow();
    exit.lastHandshake = queue->wallNow();
    exit.mtuCheckedAt = queue->wallNow();
    testlab::holdProcess(exit, std::make_shared<testlab::ScriptedProcess>(77, nullptr, true));
    // The interface needs an address to pass: the tunnelInterface row sets nullopt here and gets
    // one message for a missing interface and a missing address.
    probe->setAddresses("pelorin-wg",
                        std::vector<IPv4Address>{IPv4Address::fromOctets(10, 8, 0, 2)});
  }

  // Static because the exit member is initialised from it, before SetUp runs. The name and the DNS
  // server come back literally in the expected records and warnings.
  static ExitProfile profile() {
    ExitProfile profile = ExitProfile::makeNew();
    profile.name = "Выход";
    profile.dnsServers = {"198.51.100.53"};
    return profile;
  }

  std::vector<WatchdogRecord> records() {
    return LogReading::watchdogRecords(lab.paths.logDirectory, {}, 1000);
  }
  // Searches from the end, so after several passes the latest record of the check wins. The silent
  // relay test relies on this to see first the restart and then the fallback under the same title.
  std::optional<WatchdogRecord> recordOf(CheckKind check) {
    std::vector<WatchdogRecord> all = records();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->check == title(check)) return *it;
    }
    return std::nullopt;
  }
  // Runs the check and the work that is already due, but does not wait out delays: a relay
  // restart's verification is still pending afterwards and needs queue->advance.
  void pass(const ExitCheckInputs& inputs = {}) {
    checks->checkExitSession(exit, inputs);
    queue->runUntilIdle();
  }

  // Declared first so that the language is set before the other members are built and outlives
  // them at destruction.
  LanguageScope russian{AppLanguage::ru};
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  testlab::EngineLab lab;
  std::shared_ptr<testlab::ScriptedNetworkProbe> probe =
      std::make_shared<testlab::ScriptedNetworkProbe>();
  std::shared_ptr<testlab::ScriptedDNSForwarder> relay =
      std::make_shared<testlab::ScriptedDNSForwarder>();
  testlab::FakeExitCheckHost host;
  CheckLog checkLog;
  ExitSession exit{profile()};
  std::shared_ptr<ExitSessionChecks> checks;
};

// One row of the table: breakIt runs after SetUp and before the pass, and may spoil the fixture,
// the pass's inputs or both. The record must then fail with exactly this result and action.
struct ExitFailure {
  const char* name;
  CheckKind check;
  std::function<void(ExitChecks&, ExitCheckInputs&)> breakIt;
  std::string result;
  std::string action;
};

class EachExitCheckFailsOnce : public ExitChecks,
                               public ::testing::WithParamInterface<ExitFailure> {};

TEST_P(EachExitCheckFailsOnce, WithItsRecord) {
  const ExitFailure& row = GetParam();
  ExitCheckInputs inputs;
  row.breakIt(*this, inputs);
  pass(inputs);
  std::optional<WatchdogRecord> record = recordOf(row.check);
  ASSERT_TRUE(record) << row.name;
  EXPECT_FALSE(record->ok) << row.name;
  EXPECT_EQ(record->result, row.result) << row.name;
  EXPECT_EQ(record->action, row.action) << row.name;
  EXPECT_EQ(record->profileName, "Выход");
}

const ExitFailure kExitFailures[] = {
    {"blackhole", CheckKind::blackhole,
     [](ExitChecks& t, ExitCheckInputs&) {
       // A reject half with no tunnel half beside it reads as an exit that is not connected. With
       // the tunnel's half added, the same block passes, as the test after this table shows.
       t.host.reconciler_.installed.emplace(
           RouteSpec{*IPv4Network::parse("0.0.0.0/1"), RouteSpec::Target::reject()},
           RoutePurpose::exitBlackhole());
     },
     "выход не подключён", "0/1 и 128/1 — reject, адреса «прямо в интернет» идут мимо"},
    {"directRoutes", CheckKind::directRoutes,
     [](ExitChecks&, ExitCheckInputs& in) {
       // A failed entry pairs the planned route with the tool's error, and the record's result
       // quotes both.
       in.failed.push_back(
           {{RouteSpec{*IPv4Network::parse("203.0.113.0/24"),
                       RouteSpec::Target::gateway(IPv4Address::fromOctets(192, 0, 2, 1))},
             RoutePurpose::direct()},
            "ip: timed out"});
     },
     "маршрут 203.0.113.0/24 → 192.0.2.1 не встаёт: ip: timed out", "повтор на следующей проверке"},
    {"process", CheckKind::process,
     [](ExitChecks& t, ExitCheckInputs&) { t.exit.run()->process.reset(); },
     "процесса wireguard-go нет", "жёсткий перезапуск через 2 с, попытка 1"},
    {"tunnelInterface", CheckKind::tunnelInterface,
     [](ExitChecks& t, ExitCheckInputs&) { t.probe->setAddresses("pelorin-wg", std::nullopt); },
     "интерфейса pelorin-wg нет или он без адреса", "жёсткий перезапуск через 2 с, попытка 1"},
    {"session", CheckKind::session,
     [](ExitChecks& t, ExitCheckInputs&) {
       // The reported 200 s is the handshake's age, not the 400 s since the start. The start is
       // moved back too, so that the handshake still falls within the session's life.
       t.exit.lastHandshake = t.queue->wallNow() - Seconds(200);
       t.exit.startedAt = t.queue->wallNow() - Seconds(400);
     },
     "рукопожатия не было 200 с", "жёсткий перезапуск через 2 с, попытка 1"},
    {"serverRoute", CheckKind::serverRoute,
     [](ExitChecks& t, ExitCheckInputs& in) {
       // A route that was already put back still counts as a failed check: the record says that it
       // was missing, and its action says that it was restored.
       in.repaired.push_back(
           {RouteSpec{*IPv4Network::checked(kServer, 32),
                      RouteSpec::Target::gateway(IPv4Address::fromOctets(192, 0, 2, 1))},
            RoutePurpose::serverBypass(t.exit.id)});
     },
     "обходной /32 до 198.51.100.2 пропадал", "возвращён обходной маршрут"},
    {"exitDNS upstream silent", CheckKind::exitDNS,
     [](ExitChecks& t, ExitCheckInputs&) { t.relay->upstream = std::nullopt; },
     "DNS выхода 198.51.100.53 не отвечает через pelorin-wg", "ничего"},
};

INSTANTIATE_TEST_SUITE_P(ExitChecks, EachExitCheckFailsOnce, ::testing::ValuesIn(kExitFailures),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "exitDNS upstream silent" becomes
                             // "exitDNSupstreamsilent". Row names must stay unique after this. The
                             // cast is needed because isalnum is undefined for negative char
                             // values.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST_F(ExitChecks, TheBlockBehindTheTunnelsHalvesIsNoFailureWhileTheHalvesStand) {
  const RouteSpec block{IPv4Network::lowerHalf, RouteSpec::Target::reject()};
  const RouteSpec half{IPv4Network::lowerHalf, RouteSpec::Target::interface("pelorin-wg")};
  // Both routes have the same destination and differ only in target, so they are separate keys and
  // stand side by side in the installed table.
  host.reconciler_.installed.emplace(block, RoutePurpose::exitBlackhole());
  host.reconciler_.installed.emplace(half, RoutePurpose::exitWide());
  pass();
  std::optional<WatchdogRecord> record = recordOf(CheckKind::blackhole);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->ok);
  EXPECT_EQ(record->result, "выход подключён, reject не нужен");
}

TEST_F(ExitChecks, AnotherVPNsFullTunnelEndsThePassInAConflict) {
  KernelRoute route;
  route.destination = *IPv4Network::parse("0.0.0.0/1");
  route.interface = "tun9";
  route.label = "0.0.0.0/1";
  // One foreign half is enough for the conflict.
  host.state.foreignFullTunnel = {route};
  pass();
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.front(),
            "conflict: появился чужой полнотуннельный маршрут: 0.0.0.0/1 → tun9");
  // The conflict ends the pass before any check has written a record.
  EXPECT_TRUE(records().empty());
}

TEST_F(ExitChecks, HalvesThatTimeOutAreNoConflictButHeldOnesAre) {
  PlannedRoute half{
      RouteSpec{*IPv4Network::parse("0.0.0.0/1"), RouteSpec::Target::interface("pelorin-wg")},
      RoutePurpose::exitWide()};
  ExitCheckInputs inputs;
  inputs.failed.push_back({half, "ip: timed out"});
  pass(inputs);
  EXPECT_TRUE(std::none_of(host.calls.begin(), host.calls.end(),
                           [](const std::string& call) { return call.starts_with("conflict"); }));
  // The failed entry stays in the inputs. Only when the same route is also listed as occupied does
  // the failure become a conflict, and the message still quotes the timeout.
  inputs.occupied.push_back(half.spec);
  pass(inputs);
  EXPECT_EQ(host.calls.back(), "conflict: маршрут 0.0.0.0/1 → pelorin-wg не встаёт: ip: timed out");
}

TEST_F(ExitChecks, ChangedDomainAddressesAreReportedOnceWhicheverSignTold) {
  const IPv4Network before = *IPv4Network::parse("203.0.113.80/32");
  host.direct = {*IPv4Network::parse("203.0.113.81/32")};
  host.lookupChanged = true;
  ExitCheckInputs inputs;
  // Both signs are given at once: .80 before against .81 now, and the host's flag for a changed
  // look-up.
  inputs.directBefore = {before};
  pass(inputs);
  std::optional<WatchdogRecord> changed = recordOf(CheckKind::directRoutes);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->result, "сменились адреса доменов");
  // The next tick finds nothing new.
  inputs.directBefore = host.direct;
  pass(inputs);
  std::optional<WatchdogRecord> next = recordOf(CheckKind::directRoutes);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->ok) << next->result;
}

// Section E, "exit DNS silent": the exit's DNS stops answering.
TEST_F(ExitChecks, ExitDNSSilentWarnsOnTheSecondProbeAndClearsOnAnAnswer) {
  // Here the relay itself still answers and only the exit's server is silent, so nothing is
  // restarted. The first failure is just counted; the second raises the warning.
  relay->upstream = std::nullopt;
  pass();
  EXPECT_EQ(exit.upstreamDNSFailures, 1);
  EXPECT_FALSE(exit.dnsWarning);
  pass();
  ASSERT_TRUE(exit.dnsWarning);
  EXPECT_EQ(*exit.dnsWarning,
            "DNS выхода 198.51.100.53 не отвечает через туннель. Проверьте DNS на VPS и профиль "
            "выхода.");
  // A single answer removes the warning and sets the count back to zero.
  relay->upstream = 9.0;
  pass();
  EXPECT_FALSE(exit.dnsWarning);
  EXPECT_EQ(exit.upstreamDNSFailures, 0);
  EXPECT_TRUE(recordOf(CheckKind::exitDNS)->ok);
}

TEST_F(ExitChecks, ASilentRelayIsRestartedOnceThenGivenUpForDirectDNS) {
  // Unlike a silent upstream, this is the relay itself not answering, which leads to a restart and
  // then to direct DNS.
  relay->answers = false;
  host.relayRunning = true;
  pass();
  EXPECT_EQ(recordOf(CheckKind::exitDNS)->action, "перезапуск ретранслятора");
  EXPECT_EQ(relay->starts, 1);
  EXPECT_TRUE(exit.dnsCheckInFlight);
  // No second probe while the restart waits for its verification.
  pass();
  EXPECT_EQ(relay->starts, 1);
  // The verification falls due within this second and finds the relay still silent, so the exit
  // gives it up.
  queue->advance(Seconds(1));
  EXPECT_EQ(exit.dnsMode, ExitDNSMode::direct);
  EXPECT_EQ(recordOf(CheckKind::exitDNS)->action, "прямой DNS выхода");
  ASSERT_TRUE(exit.dnsWarning);
  EXPECT_NE(exit.dnsWarning->find("198.51.100.53"), std::string::npos);
  // No probe in direct mode.
  relay->answers = true;
  // Records are counted because recordOf would return the old record again and could not show that
  // no new one was written.
  auto dnsRecords = [&] {
    std::vector<WatchdogRecord> all = records();
    return std::count_if(all.begin(), all.end(), [](const WatchdogRecord& record) {
      return record.check == title(CheckKind::exitDNS);
    });
  };
  auto before = dnsRecords();
  pass();
  EXPECT_EQ(relay->starts, 1);
  EXPECT_EQ(dnsRecords(), before);
}

TEST_F(ExitChecks, ARelayThatCannotStartFallsBackAtOnceAndSaysWhy) {
  relay->answers = false;
  relay->startError = "порт 53 занят";
  // No advance is needed: a failed start has nothing to verify, so the fallback happens within the
  // pass.
  pass();
  EXPECT_EQ(exit.dnsMode, ExitDNSMode::direct);
  std::vector<ConnectionLogLine> lines =
      LogReading::connectionLines(exit.id, lab.paths.logDirectory, 10, std::nullopt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "Пелорин: DNS-ретранслятор не запустился: порт 53 занят, DNS служб прямой");
}

TEST_F(ExitChecks, AProbeOfAnOlderRunIsDropped) {
  relay->answers = false;
  // Started directly rather than through pass(), so that the generation can move on before the
  // queue delivers the result.
  checks->startExitDNSCheck(exit);
  exit.generation.advance();
  queue->runUntilIdle();
  // The result is dropped, yet the flag is cleared, since the session is still the same one and
  // would otherwise never probe again.
  EXPECT_FALSE(exit.dnsCheckInFlight);
  EXPECT_EQ(relay->starts, 0);
}

// A probe of a session that was replaced meanwhile leaves the new one's
// probe in flight: only one runs at a time.
TEST_F(ExitChecks, AProbeOfAReplacedSessionLeavesTheNewSessionsProbeInFlight) {
  relay->answers = false;
  checks->startExitDNSCheck(exit);
  ExitSession replacement{profile()};
  testlab::reachPhase(replacement, SessionPhase::running, ConnectionStatus::connected);
  replacement.dnsMode = ExitDNSMode::relay;
  replacement.dnsCheckInFlight = true;  // its own probe, still out
  // When the old probe returns, the look-up yields a different session, whose flag belongs to its
  // own probe and must not be cleared.
  checks->setExitLookup([&] { return &replacement; });
  queue->runUntilIdle();
  EXPECT_TRUE(replacement.dnsCheckInFlight);
  EXPECT_EQ(relay->starts, 0);
  // The replacement dies with this test body while the checks live on in the fixture, so the
  // look-up must not keep pointing at it.
  checks->setExitLookup([this] { return &exit; });
}

}  // namespace
}  // namespace pelorin::exit_session_checks_test
