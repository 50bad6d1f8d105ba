/*
 * Drives a connected internal VPN session through its health-check pass, one broken condition at a
 * time, and compares the written record with the expected result and recovery texts. Table rows
 * damage the session, the fake interface probe or the pass's inputs; a shared test body then calls
 * checkInternalSession and looks the record up by title. Separate tests cover several failures in
 * one pass, a session waiting for its restart, the log's repeat rule and the traffic verdict. Time
 * comes from the lab's queue or from explicit values, so delays such as 2 s or 300 s need no real
 * waiting.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/engine/check_log.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/status/duration_text.h"
#include "testlab/engine/internal_session_lab.h"

namespace pelorin::internal_session_checks_test {
namespace {

using testlab::kGateway;
using InternalChecks = testlab::InternalSessionLab;

// Fixed wall-clock origin for the log tests and the DNS row; other times are offsets from it, so
// results don't depend on when the tests run.
const TimePoint kStart = fromSecondsSince1970(1735689600.0);

// Records are found by their displayed title, so this asks the same text table for the internal
// profile kind rather than repeating the wording here.
std::string title(CheckKind check) {
  return PlatformTexts::current().checkTitle(check, ProfileKind::internal);
}

RouteSpec networkRoute() {
  return {*IPv4Network::parse("10.20.0.0/16"), RouteSpec::Target::interface("ppp0")};
}

// One table row: what to break and the exact texts the record must then hold. Result and action
// are compared literally, including numbers such as the restart delay.
struct FailingCheck {
  const char* name;
  CheckKind check;
  // Breaks the connected session (and fills the pass's inputs).
  std::function<void(testlab::InternalSessionLab&, InternalSession&, InternalCheckInputs&)> breakIt;
  std::string result;
  std::string action;
  // The rows leave this out, so each of them expects a failed record.
  bool ok = false;
};

// Joins the lab fixture with the row parameter, so a row runs against a freshly built lab and no
// damage carries over to the next.
class EachCheckFailsOnce : public InternalChecks,
                           public ::testing::WithParamInterface<FailingCheck> {};

TEST_P(EachCheckFailsOnce, WithItsRecordAndRecovery) {
  const FailingCheck& row = GetParam();
  // The configuration is set before connecting, with the TCP probe switched on explicitly for the
  // tcpProbe row.
  host.state.configuration.watchdog.checks = {};
  host.state.configuration.watchdog.checks.set(CheckKind::tcpProbe, true);
  connect();
  ASSERT_EQ(session().status(), ConnectionStatus::connected);
  InternalCheckInputs inputs;
  // Taken before the row does its damage, so the session starts with no address change to report.
  // The dnsRefresh row overwrites this snapshot on purpose.
  inputs.previousAddresses = session().resolvedDomainAddresses();
  row.breakIt(*this, session(), inputs);
  sessions->checkInternalSession(session(), inputs);
  std::optional<WatchdogRecord> record = recordOf(title(row.check));
  // Stops here when no record was written, because the lines below dereference it.
  ASSERT_TRUE(record) << row.name;
  EXPECT_EQ(record->ok, row.ok) << row.name;
  EXPECT_EQ(record->result, row.result) << row.name;
  EXPECT_EQ(record->action, row.action) << row.name;
  EXPECT_EQ(record->profileName, "Офис");
}

const FailingCheck kFailingChecks[] = {
    {"blackhole", CheckKind::blackhole,
     [](testlab::InternalSessionLab&, InternalSession& s, InternalCheckInputs& in) {
       in.repaired.push_back(
           {RouteSpec{*IPv4Network::parse("10.20.0.0/16"), RouteSpec::Target::reject()},
            RoutePurpose::blackhole(s.id)});
     },
     "reject-маршруты пропадали: 1", "поставлены заново"},
    {"process", CheckKind::process,
     [](testlab::InternalSessionLab&, InternalSession& s, InternalCheckInputs&) {
       s.run()->process.reset();
     },
     "процесса openfortivpn нет", "процесса нет: жёсткий перезапуск через 2 с, попытка 1"},
    {"session", CheckKind::session,
     [](testlab::InternalSessionLab& lab, InternalSession& s, InternalCheckInputs&) {
       s.run()->tunnelReady = false;
       // Backdates the start on the queue's own clock; this is where the 46 s in the expected text
       // comes from.
       s.startedAt = lab.queue->wallNow() - Seconds(46);
     },
     "нет «Tunnel is up» 46 с после старта", "жёсткий перезапуск через 2 с, попытка 1"},
    {"tunnelInterface", CheckKind::tunnelInterface,
     [](testlab::InternalSessionLab& lab, InternalSession&, InternalCheckInputs&) {
       // An empty list means the interface exists but has no address. A missing interface is
       // nullopt, as in the row that fails without a tunnel.
       lab.probe->setAddresses("ppp0", std::vector<IPv4Address>{});
     },
     "ppp0 без адреса", "жёсткий перезапуск через 2 с, попытка 1"},
    {"serverRoute", CheckKind::serverRoute,
     [](testlab::InternalSessionLab&, InternalSession& s, InternalCheckInputs& in) {
       in.repaired.push_back(
           {RouteSpec{*IPv4Network::checked(kGateway, 32),
                      RouteSpec::Target::gateway(IPv4Address::fromOctets(192, 0, 2, 1))},
            RoutePurpose::serverBypass(s.id)});
     },
     "обходной /32 до 203.0.113.10 пропадал", "возвращён обходной маршрут"},
    {"profileRoutes", CheckKind::profileRoutes,
     [](testlab::InternalSessionLab&, InternalSession& s, InternalCheckInputs& in) {
       in.repaired.push_back({networkRoute(), RoutePurpose::tunnel(s.id)});
     },
     "пропадали маршруты: 10.20.0.0/16", "возвращены маршруты"},
    {"profileRoutes failing without a tunnel", CheckKind::profileRoutes,
     [](testlab::InternalSessionLab& lab, InternalSession& s, InternalCheckInputs& in) {
       // With the interface gone as well, the route check isn't the one that starts recovery, so
       // its action only says that recovery is already under way.
       lab.probe->setAddresses("ppp0", std::nullopt);
       in.failed.push_back({{networkRoute(), RoutePurpose::tunnel(s.id)}, "ip: timed out"});
     },
     "интерфейса ppp0 нет, маршрут 10.20.0.0/16 не встал: ip: timed out", "уже восстанавливается"},
    {"tunnelTraffic", CheckKind::tunnelTraffic,
     [](testlab::InternalSessionLab& lab, InternalSession& s, InternalCheckInputs&) {
       s.verifyTraffic = true;
       // Received stays at 100 while sent is 60. The expected "отправлено 10" therefore relies on
       // the fixture's baseline having 50 sent, and the 21 s on the advance below.
       lab.probe->setCounters("ppp0", InterfaceTraffic{100, 60});
       lab.queue->advance(Seconds(21));
     },
     "за 21 с от шлюза не пришло ни одного пакета, отправлено 10: шлюз принял вход, но данные не "
     "доставляет",
     "жёсткий перезапуск через 2 с, попытка 1"},
    {"resolverFiles", CheckKind::resolverFiles,
     [](testlab::InternalSessionLab&, InternalSession& s, InternalCheckInputs& in) {
       in.rewrittenEntries.push_back(SplitDNSEntry{*DomainName::parse("corp.test"),
                                                   {IPv4Address::fromOctets(10, 0, 0, 53)},
                                                   ResolverFile::Owner::profile(s.id),
                                                   std::nullopt});
     },
     SplitDNSTexts::resolverFiles().rewrittenReport("corp.test"), "записан заново"},
    {"dnsRefresh", CheckKind::dnsRefresh,
     [](testlab::InternalSessionLab&, InternalSession& s, InternalCheckInputs& in) {
       DomainResolution resolution;
       resolution.entries[IPv4Address::fromOctets(10, 20, 1, 5)] = kStart + Seconds(3600);
       s.domains[*DomainName::parse("corp.test")] = resolution;
       in.previousAddresses = std::vector<IPv4Address>{};
     },
     "сменились A-адреса: 10.20.1.5", "обновлены /32"},
    {"tcpProbe", CheckKind::tcpProbe,
     [](testlab::InternalSessionLab&, InternalSession&, InternalCheckInputs& in) {
       in.probeResult = false;
     },
     "нет TCP-соединения с 10.20.0.1:3389 за 3 с", "жёсткий перезапуск через 2 с, попытка 1"},
};

INSTANTIATE_TEST_SUITE_P(InternalChecks, EachCheckFailsOnce, ::testing::ValuesIn(kFailingChecks),
                         [](const auto& info) {
                           // GoogleTest wants alphanumeric, unique test names, so other characters
                           // are dropped: "profileRoutes failing without a tunnel" becomes
                           // "profileRoutesfailingwithoutatunnel". Row names must stay distinct
                           // after this.
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// The interface failure schedules the restart and the probe failure merely notes it, so the
// attempt counter ends at 1, not 2. A second pass during the wait must not schedule another.
TEST_F(InternalChecks, TwoFailuresInOnePassRecoverOnce) {
  host.state.configuration.watchdog.checks = {};
  host.state.configuration.watchdog.checks.set(CheckKind::tcpProbe, true);
  connect();
  probe->setAddresses("ppp0", std::vector<IPv4Address>{});
  InternalCheckInputs inputs;
  inputs.probeResult = false;
  sessions->checkInternalSession(session(), inputs);
  EXPECT_EQ(recordOf(title(CheckKind::tunnelInterface))->action,
            "жёсткий перезапуск через 2 с, попытка 1");
  EXPECT_EQ(recordOf(title(CheckKind::tcpProbe))->action, "уже восстанавливается");
  EXPECT_EQ(session().attempts, 1);
  // The next pass while the restart waits: the recovery says so.
  sessions->checkInternalSession(session(), inputs);
  EXPECT_EQ(recordOf(title(CheckKind::tunnelInterface))->action,
            "уже запланировано: попытка 1 через 2 с");
  queue->advance(Seconds(2));
  // One launch from connecting and one from the restart; a doubled recovery would show up as a
  // third.
  EXPECT_EQ(launcher->count(), 2u);
}

// The process ends before the session ever connects. Running the queue until idle handles that
// exit but leaves the 2 s retry pending, as the expected action shows.
TEST_F(InternalChecks, AWaitingSessionRecordsOnlyItsWait) {
  start();
  launcher->last().process->end(1);
  queue->runUntilIdle();
  // Counted after the exit was handled, so that only the pass's own record is measured.
  std::size_t before = records().size();
  sessions->checkInternalSession(session(), {});
  ASSERT_EQ(records().size(), before + 1);
  EXPECT_EQ(records().back().check, title(CheckKind::process));
  EXPECT_EQ(records().back().result, "процесса нет");
  EXPECT_EQ(records().back().action, "ждём попытку 1: через 2 с");
}

// The window is 300 s from the last admitted entry: 299 is refused and 300 admitted.
TEST(CheckLogRule, RepeatsAnUnchangedResultOnlyAfterFiveMinutes) {
  CheckLog log;
  UUID id = UUID::random();
  // The wall-clock time and the queue's, the same distance from the start.
  auto at = [](double seconds) {
    return std::pair{kStart + Seconds(seconds),
                     Instant{} + std::chrono::duration_cast<Duration>(Seconds(seconds))};
  };
  auto admit = [&](CheckKind check, const char* result, double seconds) {
    auto [wall, paced] = at(seconds);
    return log.admit(id, check, false, result, "b", wall, paced);
  };
  EXPECT_TRUE(admit(CheckKind::process, "a", 0));
  EXPECT_FALSE(admit(CheckKind::process, "a", 60));
  EXPECT_FALSE(admit(CheckKind::process, "a", 299));
  EXPECT_TRUE(admit(CheckKind::process, "a", 300));
  // A change is written at once and starts the window again.
  EXPECT_TRUE(admit(CheckKind::process, "c", 310));
  // Only 290 s after the change at 310, although 600 s after the first entry.
  EXPECT_FALSE(admit(CheckKind::process, "c", 600));
  // Another check of the same connection has its own entry.
  EXPECT_TRUE(admit(CheckKind::session, "c", 600));
  EXPECT_EQ(log.entries().at(id.text() + "|process").signature, "false|c|b");
  // The refused repeat at 600 leaves the stored time at 310; otherwise steady repeats would keep
  // pushing the window forward.
  EXPECT_EQ(log.entries().at(id.text() + "|process").loggedAt, kStart + Seconds(310));
}

// Pacing uses the last argument, while the wall time is merely stored as loggedAt. Hence a wall
// clock two hours ahead doesn't admit a repeat 10 s after the last one.
TEST(CheckLogRule, TheWindowRunsOnTheQueuesClockWhateverTheWallClockDoes) {
  CheckLog log;
  UUID id = UUID::random();
  auto paced = [](double seconds) {
    return Instant{} + std::chrono::duration_cast<Duration>(Seconds(seconds));
  };
  EXPECT_TRUE(log.admit(id, CheckKind::process, false, "a", "b", kStart, paced(0)));
  // The wall clock stepped back an hour: the repeat still comes after 300 s.
  EXPECT_FALSE(
      log.admit(id, CheckKind::process, false, "a", "b", kStart - Seconds(3600), paced(299)));
  EXPECT_TRUE(
      log.admit(id, CheckKind::process, false, "a", "b", kStart - Seconds(3300), paced(300)));
  EXPECT_EQ(log.entries().at(id.text() + "|process").loggedAt, kStart - Seconds(3300));
  // Stepped forward an hour: no repeat before its time.
  EXPECT_FALSE(
      log.admit(id, CheckKind::process, false, "a", "b", kStart + Seconds(7200), paced(310)));
}

TEST(TrafficVerdict, FollowsTheCounters) {
  struct Row {
    std::optional<InterfaceTraffic> counters;
    double elapsed;
    TrafficVerdict verdict;
  };
  InterfaceTraffic baseline{100, 50};
  // Against 100 received and 50 sent, one more received packet means traffic even after 5 s.
  // Silence needs both enough time and enough sent: 40 sent in 19 s or 2 sent in 30 s gives none,
  // 3 sent in 30 s gives silent. Missing counters give no verdict.
  const Row rows[] = {
      {std::nullopt, 30, TrafficVerdict::none},
      {InterfaceTraffic{101, 50}, 5, TrafficVerdict::traffic},
      {InterfaceTraffic{100, 90}, 19, TrafficVerdict::none},
      {InterfaceTraffic{100, 52}, 30, TrafficVerdict::none},
      {InterfaceTraffic{100, 53}, 30, TrafficVerdict::silent},
      {InterfaceTraffic{100, 40}, 30, TrafficVerdict::none},  // went backwards
  };
  for (const Row& row : rows) {
    EXPECT_EQ(trafficVerdict(baseline, row.counters, row.elapsed), row.verdict) << row.elapsed;
  }
}

}  // namespace
}  // namespace pelorin::internal_session_checks_test
