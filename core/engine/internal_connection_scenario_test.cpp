// An internal connection through the whole engine, in virtual time over the
// lab's fakes and the real openfortivpn back end and parser: the user's
// requests turn it on and off, the timers watch it while something is
// enabled, the physical network and the sleep passes move it.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/log/log_reading.h"
#include "core/protocol/helper_coding.h"
#include "testlab/engine/engine_scenario.h"

namespace pelorin::internal_connection_scenario_test {
namespace {

using testlab::ScenarioConnections;
using C = ScenarioConnections;
using Access = TunnelEngineTestAccess;

// The text has to be a valid address, because the parse result is used without a check. It is
// meant for literals written in the tests.
IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

IPv4Network network(const char* text) {
  return *IPv4Network::parse(text);
}

// The result ends with the first line that contains the given text, that line included, because it
// is added before the search. If no line contains it, the whole recording is returned, and a file
// that cannot be opened gives an empty list.
std::vector<std::string> recordedRun(const std::string& last) {
  // Run from core/engine, as CTest does.
  std::ifstream in("../forti/testdata/openfortivpn-1.19/ok.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    if (line.find(last) != std::string::npos) break;
  }
  return lines;
}

// The fixture starts an engine with the scenario's configuration and offers two kinds of view on
// it: what clients see, through the published snapshot and the log files, and what the engine
// holds, read on its own queue.
class InternalConnectionScenario : public testlab::EngineScenario {
 protected:
  // The fake network gets its answers before the engine is bootstrapped and configured, so the
  // first passes already find them.
  void SetUp() override {
    // The tunnel's address has to be known to the fake network before the recorded run reports the
    // tunnel as up; without an address on ppp0 the session would keep looking for one and restart.
    lab.network->setInterfaceAddresses("ppp0", {ip("10.212.134.200")});
    // The office's DNS answers for its domain, so the only failing check is
    // the one a test brings about.
    lab.network->setName("corp.example", {ip("10.10.5.5")});
    PelorinConfiguration configuration = C::configuration();
    // A long watchdog period, so that a pass the test sees comes from the
    // event it looks at.
    configuration.watchdog.periodSeconds = 300;
    // Pings are off by default, so that their timer and their publishing do not mix with the
    // events a test looks at. The ping scenario turns them on again.
    configuration.watchdog.showPing = false;
    bootstrap();
    install(configuration);
  }

  // Turns the office on and brings its tunnel up with the recorded run.
  void connectOffice() {
    // Enabling the office launches openfortivpn within the request, so the process is there to
    // receive the recorded lines right afterwards. The count check makes sure that the lines go to
    // the office's process.
    ASSERT_EQ(setEnabled(C::office, true), HelperResponse::ok());
    ASSERT_EQ(lab.processes->count(), launchesBefore + 1);
    lab.processes->emit(recordedRun("Tunnel is up"));
    queue->runUntilIdle();
    ASSERT_EQ(status(C::office), ConnectionStatus::connected);
  }

  // This reads what was last published, so a change that the engine has not published yet does not
  // show here. Without a row for the office a default snapshot is returned, and the comparisons in
  // the tests then fail in the ordinary way.
  SessionSnapshot officeRow() {
    EngineSnapshot snapshot = engine->publishedSnapshot();
    const SessionSnapshot* row = snapshot.session(C::office);
    return row ? *row : SessionSnapshot{};
  }

  // This is the engine's own account of its routes. It can differ from the fake kernel's routing
  // table, which the tests read separately when a route has vanished there.
  bool installed(const RouteSpec& spec) {
    return onQueue(
        [&](TunnelEngine& e) { return e.routePass().reconciler().installed.contains(spec); });
  }

  bool timersRunning() {
    return onQueue([](TunnelEngine& e) { return e.watchdog().timersRunning(); });
  }

  // The texts are read back from the log files, at most 1000 lines, so a test sees what was really
  // written for that connection.
  std::vector<std::string> connectionTexts(const UUID& id) {
    std::vector<std::string> texts;
    for (const ConnectionLogLine& line :
         LogReading::connectionLines(id, lab.paths.logDirectory, 1000, std::nullopt))
      texts.push_back(line.text);
    return texts;
  }

  // The number of processes launched before the office connects. It is 0 as long as a test
  // launches nothing else first.
  std::size_t launchesBefore = 0;
  const RouteSpec officeNetwork{network("10.10.0.0/16"), RouteSpec::Target::interface("ppp0")};
  // The /32 for the gateway points at the physical router, which keeps openfortivpn's own
  // connection out of the tunnel that it carries.
  const RouteSpec gatewayBypass{network("203.0.113.20/32"),
                                RouteSpec::Target::gateway(ip("192.0.2.1"))};
};

TEST_F(InternalConnectionScenario, EnabledItConnectsOnItsTunnelAndDisabledItLeavesNothing) {
  EXPECT_FALSE(timersRunning()) << "nothing is enabled yet";
  connectOffice();
  const SessionSnapshot row = officeRow();
  EXPECT_EQ(row.status, ConnectionStatus::connected);
  EXPECT_EQ(row.interface, std::optional<std::string>("ppp0"));
  EXPECT_EQ(row.serverAddress, ip("203.0.113.20"));
  EXPECT_TRUE(installed(officeNetwork));
  EXPECT_TRUE(installed(gatewayBypass));
  // A single entry sends the office's domain to the tunnel's DNS server over ppp0; names outside
  // the domain get no entry and stay with the system's resolver.
  const std::map<DomainName, SplitDNSEntry> dns = lab.splitDNS->written();
  ASSERT_EQ(dns.size(), 1u);
  const SplitDNSEntry& corporate = dns.begin()->second;
  EXPECT_EQ(corporate.domain.value(), "corp.example");
  EXPECT_EQ(corporate.nameservers, std::vector<IPv4Address>{ip("10.0.0.53")});
  EXPECT_EQ(corporate.link, std::optional<std::string>("ppp0"));
  EXPECT_TRUE(timersRunning());

  // Switching off has to undo each thing checked above: process, routes, DNS entry and timers.
  // Both the engine's account and the fake kernel's table are checked, since one could be cleared
  // without the other.
  ASSERT_EQ(setEnabled(C::office, false), HelperResponse::ok());
  EXPECT_EQ(lab.processes->last().process->terminateRequests(), 1);
  EXPECT_EQ(status(C::office), ConnectionStatus::disconnected);
  EXPECT_FALSE(installed(officeNetwork));
  EXPECT_FALSE(installed(gatewayBypass));
  EXPECT_TRUE(lab.routes->routingTable().entries.empty());
  EXPECT_TRUE(lab.splitDNS->written().empty());
  EXPECT_FALSE(timersRunning());
  // Nothing wakes the engine any more once the last run's own delays (the
  // kill after 5 s, the settle after 60 s) are over.
  queue->advance(Seconds(70));
  // An empty queue is a stronger test than stopped timers, because it would also reveal a one-time
  // delay that was forgotten.
  EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(InternalConnectionScenario, TheTimersRunOnlyWhileAConnectionIsEnabled) {
  // The minute lets delayed work from the bootstrap and the installation run out, so what is
  // counted next would be recurring work.
  queue->advance(Seconds(60));
  EXPECT_EQ(queue->pendingCount(), 0u) << "an idle engine schedules nothing";
  ASSERT_EQ(setEnabled(C::branch, true), HelperResponse::ok());
  EXPECT_TRUE(timersRunning());
  EXPECT_GT(queue->pendingCount(), 0u);
  ASSERT_EQ(request(HelperRequest{HelperRequest::DisableAll{}}), HelperResponse::ok());
  EXPECT_FALSE(timersRunning());
  // The branch never got as far as connected, so it has no 60 s settle delay pending. 10 s is
  // enough to outlast the 5 s kill delay.
  queue->advance(Seconds(10));
  EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(InternalConnectionScenario, TheWatchdogPutsBackARouteTheKernelLostAndSaysSo) {
  connectOffice();
  // The route disappears from the fake kernel only, and the engine is not told, so it can notice
  // the loss only by comparing with the real table.
  lab.routes->vanish(officeNetwork);
  ASSERT_FALSE(lab.routes->routingTable().contains(officeNetwork));
  // This is exactly one watchdog period. The configured 300 s make sure that the repair comes from
  // this single pass.
  queue->advance(Seconds(300));
  EXPECT_TRUE(lab.routes->routingTable().contains(officeNetwork));
  const std::vector<WatchdogRecord> office = LogReading::watchdogRecords(
      lab.paths.logDirectory, WatchdogFilter{C::office, true, std::nullopt}, 1000);
  ASSERT_FALSE(office.empty());
  EXPECT_NE(office.back().result.find("10.10.0.0/16"), std::string::npos) << office.back().result;
  // The check log holds the result, so the next pass does not repeat it.
  EXPECT_FALSE(onQueue([](TunnelEngine& e) { return Access::checkLog(e).entries().empty(); }));
}

// The path under test runs from a check's record through the engine's check log and the snapshot
// to the client. The log starts empty, so the entry found at the end must come from the repair.
TEST_F(InternalConnectionScenario, WhatTheWatchdogWroteReachesClientsWithTheSnapshot) {
  connectOffice();
  EXPECT_TRUE(engine->publishedSnapshot().checkLog.empty()) << "no check has written yet";
  lab.routes->vanish(officeNetwork);
  queue->advance(Seconds(300));
  const std::vector<WatchdogRecord> office = LogReading::watchdogRecords(
      lab.paths.logDirectory, WatchdogFilter{C::office, true, std::nullopt}, 1000);
  ASSERT_FALSE(office.empty());
  const WatchdogRecord& repair = office.back();

  // As a client reads it: the answer's JSON, decoded.
  const HelperResponse answer = request(HelperRequest{HelperRequest::Snapshot{}});
  // The answer goes through encoding and decoding, so a field lost in the JSON would make the
  // comparison with the engine's own entries fail.
  const HelperResponse read = HelperCoding::decode<HelperResponse>(HelperCoding::document(answer));
  ASSERT_NE(read.as<HelperResponse::Snapshot>(), nullptr);
  const std::map<std::string, CheckLogState>& log =
      read.as<HelperResponse::Snapshot>()->snapshot.checkLog;
  EXPECT_EQ(log, onQueue([](TunnelEngine& e) { return Access::checkLog(e).entries(); }));
  // The signature joins the success flag, the result and the action with bars. A repair is
  // recorded as not ok, because the check found a fault, so it begins with "false".
  const std::string signature = "false|" + repair.result + "|" + repair.action;
  auto found = std::find_if(log.begin(), log.end(),
                            [&](const auto& entry) { return entry.second.signature == signature; });
  ASSERT_NE(found, log.end()) << signature;
  // The key begins with the connection's id, so the same check on two connections keeps two
  // separate entries.
  EXPECT_TRUE(found->first.starts_with(C::office.text() + "|")) << found->first;
  // The two times may differ by less than a second, which leaves room for rounding on the way
  // through the log and the JSON.
  EXPECT_LT(std::abs((found->second.loggedAt - repair.time).count()), 1.0);
}

TEST_F(InternalConnectionScenario, EntriesLeftWhileSplitDNSIsDownAreRemovedEveryFiveMinutes) {
  connectOffice();
  ASSERT_EQ(lab.splitDNS->written().size(), 1u);
  // The service has to be down before the office is switched off, so that the removal fails and
  // leaves the entry behind.
  lab.splitDNS->setUnavailable("systemd-resolved не запущен");
  ASSERT_EQ(setEnabled(C::office, false), HelperResponse::ok());
  const DomainName corporate = *DomainName::parse("corp.example");
  // The split DNS pass is called directly, because the watchdog's 300 s period is too coarse to
  // show what happens between two tries.
  auto pass = [&] {
    onQueue([](TunnelEngine& e) {
      Access::applySplitDNS(e);
      return 0;
    });
  };
  // This counts attempts to remove the domain, failed ones included, and so can grow while the
  // entry stays written.
  auto removals = [&] {
    std::size_t count = 0;
    for (const DomainName& domain : lab.splitDNS->removals()) count += domain == corporate;
    return count;
  };
  // The base is taken after the switch-off, so the failed attempt made there is not counted below.
  const std::size_t before = removals();
  queue->advance(Seconds(300));
  pass();
  EXPECT_EQ(removals(), before + 1) << "the entry nobody wants is tried while the service is down";
  // Five passes 59 s apart reach 295 s after the last try, just short of the 300 s limit, so none
  // of them may try again.
  for (int i = 0; i < 5; ++i) {
    queue->advance(Seconds(59));
    pass();
  }
  EXPECT_EQ(removals(), before + 1) << "at most once every 300 s";
  // A wall clock stepped back holds the next try back no longer.
  wallClockStep = Seconds(-3600);
  // These 5 s complete the 300 s since the last try. The wall clock now reads an hour earlier, so
  // a limit measured by it would not have run out; the pass tries because elapsed time is what
  // counts.
  queue->advance(Seconds(5));
  pass();
  EXPECT_EQ(removals(), before + 2);
  EXPECT_EQ(lab.splitDNS->written().size(), 1u) << "the service could not take it";

  lab.splitDNS->setUnavailable(std::nullopt);
  // No time passes before this pass: the return of the service lifts the 300 s limit, which
  // applies only while the service is down.
  pass();
  EXPECT_EQ(removals(), before + 3) << "the service is back: at once";
  EXPECT_TRUE(lab.splitDNS->written().empty());
}

TEST_F(InternalConnectionScenario, AnEntryTheServiceCouldNotTakeAwayKeepsTheWatchdogUntilItIsGone) {
  PelorinConfiguration configuration = this->configuration();
  // With a pass every 15 s there are many passes within one 300 s limit, so the test can tell the
  // watchdog's period from the limit on tries.
  configuration.watchdog.periodSeconds = 15;
  ASSERT_EQ(apply(configuration), HelperResponse::ok());
  connectOffice();
  lab.splitDNS->setUnavailable("systemd-resolved не запущен");
  ASSERT_EQ(setEnabled(C::office, false), HelperResponse::ok());
  const DomainName corporate = *DomainName::parse("corp.example");
  auto removals = [&] {
    std::size_t count = 0;
    for (const DomainName& domain : lab.splitDNS->removals()) count += domain == corporate;
    return count;
  };
  const std::size_t before = removals();
  EXPECT_TRUE(timersRunning()) << "nothing is on, but an entry is left to take away";

  // Only the watchdog's own passes try again, at most once every 300 s.
  queue->advance(Seconds(285));
  EXPECT_EQ(removals(), before);
  // At 315 s the limit has been passed, and the two passes in this span produce only one new try,
  // because the first of them starts the limit again.
  queue->advance(Seconds(30));
  EXPECT_EQ(removals(), before + 1);
  EXPECT_EQ(lab.splitDNS->written().size(), 1u);
  EXPECT_TRUE(timersRunning());

  // The service is back: the next pass takes the entry away and the
  // watchdog stops, with nothing left to wake the engine.
  lab.splitDNS->setUnavailable(std::nullopt);
  // One watchdog period is enough: the entry goes, and with nothing enabled and nothing left to
  // clean up, the timers stop in the same pass.
  queue->advance(Seconds(15));
  EXPECT_EQ(removals(), before + 2);
  EXPECT_TRUE(lab.splitDNS->written().empty());
  EXPECT_FALSE(timersRunning());
  queue->advance(Seconds(600));
  EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(InternalConnectionScenario, AGatewayBehindTheExitStartsOnceTheExitConnects) {
  PelorinConfiguration configuration = this->configuration();
  for (InternalProfile& profile : configuration.profiles)
    if (profile.id == C::branch) profile.viaExit = true;
  ASSERT_EQ(apply(configuration), HelperResponse::ok());
  // The exit is switched on first but has no handshake yet, so the branch finds an exit that is on
  // and not usable, and waits instead of launching.
  ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
  ASSERT_EQ(setEnabled(C::branch, true), HelperResponse::ok());
  EXPECT_EQ(phase(C::branch), SessionPhase::waitingRetry);
  const std::size_t launches = lab.processes->count();
  queue->advance(Seconds(2));
  ASSERT_NE(status(C::exitNL), ConnectionStatus::connected) << "no handshake yet";
  EXPECT_EQ(lab.processes->count(), launches);

  // The exit counts as connected once a handshake is reported; the interface alone is not enough,
  // as the check before this shows.
  lab.wireGuard->last()->setHandshake(queue->wallNow());
  // Only 4 s have passed since the branch was enabled, too early for its own 10 s look, so the
  // launch must come from the exit's change to connected.
  queue->advance(Seconds(2));
  ASSERT_EQ(status(C::exitNL), ConnectionStatus::connected);
  EXPECT_EQ(lab.processes->count(), launches + 1)
      << "the gateway starts with the exit, not at its next look 10 s after it began waiting";
  EXPECT_EQ(phase(C::branch), SessionPhase::starting);
  const std::vector<WatchdogRecord> starts = records("Запуск");
  ASSERT_FALSE(starts.empty());
  EXPECT_TRUE(starts.back().ok);
  // The branch's wait had been recorded as a failure, so its end is written as a success with the
  // cause that cleared.
  EXPECT_EQ(starts.back().result, "выход в интернет подключён");
}

TEST_F(InternalConnectionScenario, ALostGatewayPingShowsNoReplyAndChangesNothingElse) {
  PelorinConfiguration configuration = this->configuration();
  configuration.watchdog.showPing = true;
  configuration.watchdog.pingPeriodSeconds = 5;
  ASSERT_EQ(apply(configuration), HelperResponse::ok());
  connectOffice();  // every ping is lost at first
  ASSERT_FALSE(lab.network->pings().empty()) << "the first ping goes out with the connect";
  EXPECT_EQ(lab.network->pings().front(), std::make_pair(ip("10.0.0.53"), std::string("ppp0")))
      << "the gateway's DNS server, off the local network, through the tunnel";
  EXPECT_EQ(officeRow().ping, PingState::noReply());
  // The base is taken after the lost first ping, so the comparison at the end covers the changes
  // between reply and no reply.
  const std::size_t recordsBefore = records().size();

  lab.network->setPingReply(21.5);
  queue->advance(Seconds(5));
  EXPECT_EQ(officeRow().ping, PingState::reply(21.5));
  // The publishing time serves as a marker: if the row is unchanged after the next ping, the
  // snapshot is not published again and the time stays the same.
  const TimePoint published = engine->publishedSnapshot().generatedAt;
  queue->advance(Seconds(5));
  EXPECT_EQ(engine->publishedSnapshot().generatedAt, published) << "the same reply: no publish";

  lab.network->setPingReply(std::nullopt);
  queue->advance(Seconds(5));
  EXPECT_EQ(officeRow().ping, PingState::noReply());
  EXPECT_EQ(officeRow().status, ConnectionStatus::connected);
  EXPECT_EQ(lab.processes->count(), launchesBefore + 1) << "a lost ping restarts nothing";
  EXPECT_EQ(records().size(), recordsBefore) << "and writes no record: the row shows it";
}

TEST_F(InternalConnectionScenario, AnAddressChangeRestartsTheSessionOnce) {
  connectOffice();
  PhysicalNetwork moved = homeNetwork();
  moved.address = ip("192.0.2.77");
  moved.subnet = IPv4Subnet{moved.address, 24};
  // Only the fake network changes; the engine is not told and has to find the new address in its
  // own regular look within the next 3 s.
  lab.network->setPhysical(moved);
  queue->advance(Seconds(3));
  // One record tells of the network itself and one of the session. The order matters: the bypass
  // routes move to the new network first, because the restarted openfortivpn needs them to reach
  // the gateway.
  EXPECT_EQ(records("Сеть").size(), 2u);
  const std::vector<WatchdogRecord> network = records("Сеть");
  ASSERT_FALSE(network.empty());
  EXPECT_NE(network.front().result.find("физическая сеть:"), std::string::npos);
  EXPECT_EQ(network.front().action, "обходные маршруты на новую сеть");
  EXPECT_EQ(network.back().action, "жёсткий перезапуск");
  EXPECT_EQ(network.back().profileID, C::office);
  queue->runUntilIdle();
  EXPECT_EQ(lab.processes->count(), 2u) << "openfortivpn ended and started again";
  // Later passes see the session opened from the new address.
  queue->advance(Seconds(30));
  EXPECT_EQ(lab.processes->count(), 2u);
  EXPECT_EQ(records("Сеть").size(), 2u);
}

TEST_F(InternalConnectionScenario, AWakeIsRecordedAndAFullPassFollowsASecondLater) {
  connectOffice();
  // The lost route gives the pass after the wake something visible to repair, so the test can tell
  // when that pass ran.
  lab.routes->vanish(officeNetwork);
  lab.power->setWake();
  // Within these 3 s the engine notices the wake and records it, but the full pass is still ahead,
  // which the missing route confirms.
  queue->advance(Seconds(3));
  const std::vector<WatchdogRecord> sleep = records("Сон");
  ASSERT_EQ(sleep.size(), 1u);
  EXPECT_EQ(sleep[0].result, "woke");
  EXPECT_EQ(sleep[0].action, "все проверки через 1 с");
  EXPECT_FALSE(lab.routes->routingTable().contains(officeNetwork));
  queue->advance(Seconds(1));
  EXPECT_TRUE(lab.routes->routingTable().contains(officeNetwork))
      << "the pass after the wake repaired the route, long before the watchdog's period";
  EXPECT_EQ(status(C::office), ConnectionStatus::connected);
}

// The exit's local DNS: its relay's slow and failed queries in the exit's
// log and a summary every 300 s.
class ExitDNSSummaryScenario : public InternalConnectionScenario {
 protected:
  // The base setup runs first, since the exit can only be enabled in an installed configuration.
  // The last check makes sure that the exit's local DNS is in use, because the events and counters
  // of these tests are reported for it.
  void SetUp() override {
    InternalConnectionScenario::SetUp();
    ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
    ASSERT_TRUE(
        onQueue([](TunnelEngine& e) { return e.exitSessions().current()->dnsMode.has_value(); }));
  }

  // The connection's log also holds other lines, so only those with the DNS prefix are kept, in
  // the order they were written.
  std::vector<std::string> dnsLines() {
    std::vector<std::string> lines;
    for (const std::string& text : connectionTexts(C::exitNL))
      if (text.starts_with("Пелорин: DNS: ")) lines.push_back(text);
    return lines;
  }
};

TEST_F(ExitDNSSummaryScenario, OneLineTellsTheFirstPendingQueryAtMostEveryTenSeconds) {
  struct Case {
    DNSForwarderEvent event;
    std::string line;
  };
  // Types 1, 28 and 65 are shown as A, AAAA and HTTPS, while 99 has no name here and stays a
  // number. Times are rounded to one decimal with a comma, so 1.46 becomes 1,5 and 2.04 becomes
  // 2,0, and the server appears only when it is known.
  const std::vector<Case> cases{
      {{DNSForwarderEvent::Kind::slow, "example.com", 1, 1.46, ip("192.0.2.53")},
       "Пелорин: DNS: A example.com отвечал 1,5 с (192.0.2.53)"},
      {{DNSForwarderEvent::Kind::failed, "", 99, 4, std::nullopt}, "Пелорин: DNS: 99 . не ответил"},
      {{DNSForwarderEvent::Kind::failed, "example.com", 65, 4, std::nullopt},
       "Пелорин: DNS: HTTPS example.com не ответил"},
      {{DNSForwarderEvent::Kind::slow, "mail.example.com", 28, 2.04, std::nullopt},
       "Пелорин: DNS: AAAA mail.example.com отвечал 2,0 с"},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    lab.dns->note(c.event);
    // A second event of the same moment is dropped with the line's pace.
    lab.dns->note({DNSForwarderEvent::Kind::failed, "other.example", 1, 4, std::nullopt});
    // 12 s exceed the 10 s between two lines, so the line is out and the next case may write its
    // own. The count grows by exactly one per case, which shows that the second event was not kept
    // for later.
    queue->advance(Seconds(12));
    const std::vector<std::string> lines = dnsLines();
    ASSERT_EQ(lines.size(), ++expected);
    EXPECT_EQ(lines.back(), c.line);
  }
}

// The relay's counters are running totals, and each summary reports the difference from the
// previous one. With failures going from 2 to 5 and slow queries staying at 1, the second record
// says 3 failures and 0 slow.
TEST_F(ExitDNSSummaryScenario, TheSummaryCountsOnlyWhatIsNewAndComesEveryFiveMinutes) {
  auto summaries = [&] { return records("Локальный DNS выхода"); };
  lab.dns->setStats({.requests = 10, .responses = 8, .failures = 2, .slow = 1, .lastSlow = 1.2});
  queue->advance(Seconds(3));
  ASSERT_EQ(summaries().size(), 1u);
  EXPECT_EQ(summaries()[0].result, "медленных 1, отказов 2");
  EXPECT_EQ(summaries()[0].profileID, C::exitNL);
  EXPECT_FALSE(summaries()[0].ok);
  lab.dns->setStats({.requests = 20, .responses = 15, .failures = 5, .slow = 1, .lastSlow = 1.2});
  queue->advance(Seconds(240));
  EXPECT_EQ(summaries().size(), 1u) << "not before 300 s";
  // Together with the 240 s before, this makes 303 s since the first summary, a little more than
  // the limit, so a pass that comes slightly later is included.
  queue->advance(Seconds(63));
  ASSERT_EQ(summaries().size(), 2u);
  EXPECT_EQ(summaries()[1].result, "медленных 0, отказов 3");
  // Nothing new: no record.
  queue->advance(Seconds(303));
  EXPECT_EQ(summaries().size(), 2u);
}

TEST_F(ExitDNSSummaryScenario, AWallClockSteppedBackHoldsNoSummaryBack) {
  auto summaries = [&] { return records("Локальный DNS выхода"); };
  lab.dns->setStats({.requests = 10, .responses = 8, .failures = 2, .slow = 1, .lastSlow = 1.2});
  queue->advance(Seconds(3));
  ASSERT_EQ(summaries().size(), 1u);
  wallClockStep = Seconds(-3600);
  lab.dns->setStats({.requests = 20, .responses = 15, .failures = 5, .slow = 1, .lastSlow = 1.2});
  // The wall clock has been set back an hour, yet the summary comes after 303 s of elapsed time,
  // with the differences counted as usual.
  queue->advance(Seconds(303));
  ASSERT_EQ(summaries().size(), 2u);
  EXPECT_EQ(summaries()[1].result, "медленных 0, отказов 3");
  // Nor does one stepped forward let the next through early.
  wallClockStep = Seconds(3600);
  // Four new failures are waiting, from 5 to 9, so the missing record after 60 s is due to the
  // interval and not to a lack of news.
  lab.dns->setStats({.requests = 30, .responses = 20, .failures = 9, .slow = 1, .lastSlow = 1.2});
  queue->advance(Seconds(60));
  EXPECT_EQ(summaries().size(), 2u);
}

TEST_F(InternalConnectionScenario, AWallClockSteppedBackHoldsNoExitDNSRestoreBack) {
  connectOffice();
  // A backup entry in the ledger means that an interface's DNS settings still have to be given
  // back. The entry is written straight into the ledger, and a restore takes it out again.
  auto leaveBackup = [&] {
    onQueue([](TunnelEngine& e) {
      e.routePass().ledger().dnsBackup["eth0"] = {"192.0.2.1"};
      return 0;
    });
  };
  leaveBackup();
  queue->advance(Seconds(300));
  ASSERT_EQ(records("Настройки сети").size(), 1u);
  wallClockStep = Seconds(-3600);
  leaveBackup();
  // The second restore is due one watchdog period after the first, although the wall clock now
  // shows a time before it.
  queue->advance(Seconds(300));
  EXPECT_EQ(records("Настройки сети").size(), 2u);
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return e.routePass().ledger().dnsBackup.empty(); }));
}

TEST_F(InternalConnectionScenario, AnExitDNSBackupLeftWhileTheExitIsOffIsRestoredOnTheNextPass) {
  connectOffice();
  onQueue([](TunnelEngine& e) {
    e.routePass().ledger().dnsBackup["eth0"] = {"192.0.2.1"};
    return 0;
  });
  // One watchdog period: the pass finds a backup with no exit switched on, restores the settings
  // and removes the entry.
  queue->advance(Seconds(300));
  std::vector<WatchdogRecord> restores = records("Настройки сети");
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_EQ(restores[0].action, "повторный возврат DNS выхода");
  EXPECT_TRUE(restores[0].ok);
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return e.routePass().ledger().dnsBackup.empty(); }));
  // Two more periods pass with an empty ledger, and neither writes a record.
  queue->advance(Seconds(600));
  EXPECT_EQ(records("Настройки сети").size(), 1u) << "nothing left to restore";
}

TEST_F(InternalConnectionScenario,
       AnExitDNSBackupLeftWithNothingEnabledKeepsTheWatchdogUntilRestored) {
  // An exit turned off whose DNS could not be given back leaves its backup
  // with nothing enabled: the watchdog must keep trying all the same.
  onQueue([](TunnelEngine& e) {
    e.routePass().ledger().dnsBackup["eth0"] = {"192.0.2.1"};
    return 0;
  });
  // The office was never on, so this request changes no connection. It serves to make the engine
  // decide again whether its timers are needed, now with a backup in the ledger.
  ASSERT_EQ(setEnabled(C::office, false), HelperResponse::ok());
  EXPECT_TRUE(timersRunning());
  queue->advance(Seconds(300));
  const std::vector<WatchdogRecord> restores = records("Настройки сети");
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_TRUE(restores[0].ok);
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return e.routePass().ledger().dnsBackup.empty(); }));
  // The pass that empties the ledger also takes away the last reason to keep the watchdog, so the
  // timers stop without another request.
  EXPECT_FALSE(timersRunning()) << "nothing enabled and nothing left to restore";
}

}  // namespace
}  // namespace pelorin::internal_connection_scenario_test
