// The addresses of the internal profiles' domains and of the direct domains.
#include <gtest/gtest.h>

#include "testlab/engine/direct_domains_test_access.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/engine/session_phases.h"
#include "testlab/test_files.h"

namespace pelorin::domain_addresses_test {
namespace {

using C = testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;

// The parse result is dereferenced without a check, so the text has to be a well-formed address;
// domain() below asks the same of its names.
IPv4Address address(const char* text) {
  return *IPv4Address::parse(text);
}

DomainName domain(const char* text) {
  return *DomainName::parse(text);
}

// Session look-ups are expected at kCorpDNS and direct ones at kHomeDNS, so the list of servers
// asked shows which path a query took.
const IPv4Address kCorpDNS = address("10.10.0.53");
const IPv4Address kHomeDNS = address("192.0.2.1");

// Engine state is set up and read through onQueue, while direct look-ups finish only once the
// queue has been run until idle. The simulated network and the logs live as long as one test, so
// tests that loop over cases compare counts with a value taken before, or clear what the last case
// left.
struct DomainAddresses : testlab::EngineScenario {
  // A running office session whose routes are in place, resolving through
  // its own DNS server on ppp0.
  static InternalSession officeSession(std::vector<std::string> domains) {
    // The session belongs to the test and is handed to refreshDomainAddresses by reference, so its
    // domains can be inspected directly afterwards.
    InternalProfile profile = C::officeProfile();
    profile.domains = std::move(domains);
    profile.dnsServer = kCorpDNS.text();
    InternalSession session(profile);
    session.id = C::office;
    // A run that is under way: its tunnel is not yet confirmed.
    testlab::reachPhase(session, SessionPhase::running, ConnectionStatus::connecting, "ppp0");
    return session;
  }

  // A log that was never written reads as empty text, so a missing line shows up as a failed
  // search and not as a failed file read.
  std::string connectionLog(const UUID& id) const {
    std::shared_ptr<RotatingLogFile> file = lab.logs->connectionFile(id);
    return testlab::fileExists(file->path()) ? testlab::readWholeFile(file->path()) : "";
  }

  // The exit is enabled and its session exists; the direct list holds the
  // given domains.
  void runExitWithDirectDomains(std::vector<std::string> domains) {
    // resolveInParallel returns early without an exit session, a physical network or a listed
    // name; all three are put in place here so that a test can take one away.
    onQueue([&](TunnelEngine& e) {
      PelorinConfiguration configuration = C::configuration();
      configuration.directList.domains = domains;
      Access::configuration(e) = configuration;
      Access::enabledIDs(e) = {C::exitNL};
      e.exitSessions().prepare(C::exitProfile(C::exitNL), false);
      Access::physical(e) = homeNetwork();
      return 0;
    });
  }

  // An unknown name and a known name without addresses both give an empty list, so this cannot
  // tell the two apart.
  std::vector<IPv4Address> directAddresses(const char* name) {
    return onQueue([&](TunnelEngine& e) {
      const auto& resolutions = e.directDomains().resolutions();
      auto found = resolutions.find(domain(name));
      return found == resolutions.end() ? std::vector<IPv4Address>{} : found->second.addresses();
    });
  }

  // The call only starts a pass: its jobs run on the worker pool and the last one posts the
  // results back. Running the queue until idle carries out both, along with any follow-up pass.
  void resolve(bool force) {
    onQueue([&](TunnelEngine& e) {
      e.directDomains().resolveInParallel(force);
      return 0;
    });
    queue->runUntilIdle();
  }

  int publishes = 0;
  void countPublishes() {
    engine->setSnapshotObserver([this](const EngineSnapshot&) { ++publishes; });
  }
};

// Each look-up is forced, so a name that is not yet due cannot be the reason that no query goes
// out.
TEST_F(DomainAddresses, SessionLookUpsWaitForRoutesTunnelAndServer) {
  lab.network->setName("a.corp.example", {address("10.10.1.1")});
  struct Case {
    const char* name;
    std::function<void(InternalSession&)> change;
  };
  const std::vector<Case> cases{
      {"routes not active",
       [](InternalSession& s) {
         // A new start takes the run back to idle first.
         s.enter(InternalIdle{});
         // The interface is named although the routes are not in place, so the missing routes have
         // to stop the look-up by themselves.
         InternalStarting named;
         named.tunnelInterface = "ppp0";
         s.enter(std::move(named));
       }},
      {"no tunnel interface",
       [](InternalSession& s) {
         s.enter(InternalIdle{});
         s.enter(InternalStarting{});
       }},
      {"no DNS server", [](InternalSession& s) { s.profile.dnsServer.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InternalSession session = officeSession({"a.corp.example"});
    c.change(session);
    const int before = lab.network->calls();
    onQueue([&](TunnelEngine& e) {
      e.directDomains().refreshDomainAddresses(session, true);
      return 0;
    });
    EXPECT_EQ(lab.network->calls(), before);
    // The early returns come before session.domains is touched, so not even an empty resolution
    // may appear for the name.
    EXPECT_TRUE(session.domains.empty());
  }
}

// Three refreshes at one moment of the clock: the first asks both names because neither has a
// resolution, the second finds nothing due, and the third is forced.
TEST_F(DomainAddresses, SessionAsksItsDueDomainsThroughItsOwnServerAndLogsChanges) {
  lab.network->setName("a.corp.example", {address("10.10.1.2"), address("10.10.1.1")});
  lab.network->setName("b.corp.example", {address("10.10.2.1")});
  InternalSession session = officeSession({"a.corp.example", "b.corp.example"});
  // This name is not in the profile. The refresh erases such entries before it works out what is
  // due, so the leftover must vanish without being asked.
  session.domains[domain("gone.corp.example")].entries[address("10.10.9.9")] = queue->wallNow();

  onQueue([&](TunnelEngine& e) {
    e.directDomains().refreshDomainAddresses(session, false);
    return 0;
  });
  // Both queries run at once in one wave, so their order is open; the comparison holds because
  // both go to the same server.
  EXPECT_EQ(lab.network->dnsServersAsked(), (std::vector<IPv4Address>{kCorpDNS, kCorpDNS}));
  EXPECT_FALSE(session.domains.contains(domain("gone.corp.example")));
  // The network gives .2 before .1, but addresses() is expected in ascending order, which also
  // fixes the order in the log line.
  EXPECT_EQ(session.domains[domain("a.corp.example")].addresses(),
            (std::vector<IPv4Address>{address("10.10.1.1"), address("10.10.1.2")}));
  const std::string log = connectionLog(C::office);
  EXPECT_NE(log.find("Пелорин: a.corp.example через 10.10.0.53: 10.10.1.1, 10.10.1.2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Пелорин: b.corp.example через 10.10.0.53: 10.10.2.1"), std::string::npos);

  // Nothing is due a moment later: no query, no line. Forced, both are asked
  // again, and an unchanged answer writes no line.
  onQueue([&](TunnelEngine& e) {
    e.directDomains().refreshDomainAddresses(session, false);
    return 0;
  });
  EXPECT_EQ(lab.network->dnsServersAsked().size(), 2u);
  onQueue([&](TunnelEngine& e) {
    e.directDomains().refreshDomainAddresses(session, true);
    return 0;
  });
  EXPECT_EQ(lab.network->dnsServersAsked().size(), 4u);
  EXPECT_EQ(connectionLog(C::office), log);
}

// With 100 names and waves of 64, an answering server is asked 64 + 36 = 100 times. A silent one
// times out for the whole first wave, which ends the loop at 64.
TEST_F(DomainAddresses, SilentServerEndsTheLookUpsAfterOneWave) {
  std::vector<std::string> names;
  for (int index = 0; index < 100; ++index)
    names.push_back("n" + std::to_string(index) + ".corp.example");
  struct Case {
    const char* name;
    bool answers;
    std::size_t asked;
  };
  // The silent case has to come last, because the timeout set for the server stays in force for
  // later queries.
  for (const Case& c : {Case{"answers", true, 100}, Case{"silent", false, 64}}) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : names)
      lab.network->setName(name, c.answers ? std::vector<IPv4Address>{address("10.10.3.3")}
                                           : std::vector<IPv4Address>{});
    if (!c.answers) lab.network->setDNSAnswer(kCorpDNS, DNSLookup::Status::timeout);
    InternalSession session = officeSession(names);
    const std::size_t before = lab.network->dnsServersAsked().size();
    onQueue([&](TunnelEngine& e) {
      e.directDomains().refreshDomainAddresses(session, true);
      return 0;
    });
    EXPECT_EQ(lab.network->dnsServersAsked().size() - before, c.asked);
    // The names not asked have no resolution yet, so they stay due.
    EXPECT_EQ(session.domains.size(), c.asked);
    // Names are asked in list order: n0 falls in the first wave and gets its timeout recorded,
    // while n99 would belong to the second, which never starts.
    if (!c.answers) {
      EXPECT_FALSE(session.domains.contains(domain("n99.corp.example")));
      EXPECT_EQ(session.domains[domain("n0.corp.example")].lastStatus, DNSLookup::Status::timeout);
    }
  }
}

// Covers both kinds of note: a.test gains an address, while b.test has none before or after and is
// noted only because its status turns to a failure.
TEST_F(DomainAddresses, DirectLookUpRecordsLogsAndPublishes) {
  lab.network->setName("a.test", {address("1.1.1.1")});
  lab.network->setName("b.test", {});  // no such name
  runExitWithDirectDomains({"a.test", "b.test"});
  countPublishes();
  resolve(false);

  EXPECT_EQ(directAddresses("a.test"), std::vector<IPv4Address>{address("1.1.1.1")});
  EXPECT_EQ(lab.network->dnsServersAsked(), (std::vector<IPv4Address>{kHomeDNS, kHomeDNS}));
  EXPECT_TRUE(onQueue([](TunnelEngine& e) { return e.directDomains().lookupChanged(); }));
  EXPECT_FALSE(onQueue([](TunnelEngine& e) { return e.directDomains().lookupInFlight(); }));
  // Two names change and new routes are requested too, yet one pass is expected to publish once.
  EXPECT_EQ(publishes, 1);
  EXPECT_NE(connectionLog(C::exitNL).find(
                "Пелорин: адреса доменов: a.test → 1.1.1.1; b.test: имя не найдено"),
            std::string::npos)
      << connectionLog(C::exitNL);
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return e.routePass().exitRouteInput()->directResolved; }),
            std::vector<IPv4Address>{address("1.1.1.1")});

  // The old address outlives its lifetime, the name moves: one line for it.
  queue->advance(Seconds(700));
  lab.network->setName("a.test", {address("1.0.0.1")});
  resolve(true);
  EXPECT_EQ(directAddresses("a.test"), std::vector<IPv4Address>{address("1.0.0.1")});
  // The line break right after the address matters: b.test is asked and fails again, but it was
  // failing before, so it must add no second note.
  EXPECT_NE(connectionLog(C::exitNL).find("Пелорин: адреса доменов: a.test → 1.0.0.1\n"),
            std::string::npos)
      << connectionLog(C::exitNL);
}

// The first pass succeeds, the second turns the name from good to failing and writes the note, and
// the third finds it already failing and stays quiet.
TEST_F(DomainAddresses, ADirectNameThatFallsSilentIsNamedOnce) {
  lab.network->setName("a.test", {address("1.1.1.1")});
  runExitWithDirectDomains({"a.test"});
  resolve(true);
  lab.network->setDNSAnswer(kHomeDNS, DNSLookup::Status::timeout);
  resolve(true);
  resolve(true);
  // A silent server keeps the known address.
  EXPECT_EQ(directAddresses("a.test"), std::vector<IPv4Address>{address("1.1.1.1")});
  const std::string log = connectionLog(C::exitNL);
  const std::string line = "a.test: DNS физической сети не ответил";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and the last occurrence coincide only if the line was written exactly once.
  EXPECT_EQ(log.find(line), log.rfind(line));
}

TEST_F(DomainAddresses, CallsDuringALookUpFollowWithTheStrongestAsk) {
  lab.network->setName("a.test", {address("1.1.1.1")});
  lab.network->setName("b.test", {address("2.2.2.2")});
  struct Case {
    const char* name;
    std::vector<bool> asks;  // the calls made while the first look-up runs
    std::size_t queries;     // in all, the first pass's two included
  };
  // Pending asks are joined by "or": false, true, false leaves true, so a forced follow-up asks
  // both names again, 2 + 2 = 4. Two unforced asks leave false, and the names just recorded are
  // not due, so it stays at 2.
  const std::vector<Case> cases{
      {"none", {}, 2},
      {"unforced calls: one follow-up, nothing due", {false, false}, 2},
      {"a forced call among them: one forced follow-up", {false, true, false}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runExitWithDirectDomains({"a.test", "b.test"});
    // The case before has recorded both names; without clearing them the unforced first call would
    // find nothing due and start no pass.
    onQueue([](TunnelEngine& e) {
      DirectDomainsTestAccess::resolutions(e.directDomains()).clear();
      return 0;
    });
    const std::size_t before = lab.network->dnsServersAsked().size();
    // All calls share one turn of the queue. The results are posted to that same queue and cannot
    // be taken in before the turn ends, so the later calls surely meet a pass in flight.
    onQueue([&](TunnelEngine& e) {
      e.directDomains().resolveInParallel(false);
      for (bool force : c.asks) e.directDomains().resolveInParallel(force);
      return 0;
    });
    queue->runUntilIdle();
    EXPECT_EQ(lab.network->dnsServersAsked().size() - before, c.queries);
    EXPECT_FALSE(onQueue([](TunnelEngine& e) { return e.directDomains().lookupInFlight(); }));
  }
}

TEST_F(DomainAddresses, ResultsOfAGoneExitAreDropped) {
  lab.network->setName("a.test", {address("1.1.1.1")});
  struct Case {
    const char* name;
    std::function<void(TunnelEngine&)> meanwhile;
  };
  // The first case keeps an exit but changes the epoch the pass took at its start; the second
  // leaves no exit to record for. Either one must be enough to drop the results.
  const std::vector<Case> cases{
      {"exit stopped and started again",
       [](TunnelEngine& e) { ++DirectDomainsTestAccess::lookupEpoch(e.directDomains()); }},
      {"exit gone", [](TunnelEngine& e) { e.exitSessions().forget(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runExitWithDirectDomains({"a.test"});
    onQueue([](TunnelEngine& e) {
      DirectDomainsTestAccess::resolutions(e.directDomains()).clear();
      return 0;
    });
    countPublishes();
    publishes = 0;
    onQueue([&](TunnelEngine& e) {
      e.directDomains().resolveInParallel(true);
      c.meanwhile(e);
      return 0;
    });
    queue->runUntilIdle();
    EXPECT_TRUE(directAddresses("a.test").empty());
    // The flag is cleared even when the results are dropped; if it stayed set, every later call
    // would only be noted as pending.
    EXPECT_FALSE(onQueue([](TunnelEngine& e) { return e.directDomains().lookupInFlight(); }));
    EXPECT_EQ(publishes, 0);
  }
}

TEST_F(DomainAddresses, ResultsOfAGoneEngineReachNothing) {
  lab.network->setName("a.test", {address("1.1.1.1")});
  runExitWithDirectDomains({"a.test"});
  onQueue([](TunnelEngine& e) {
    e.directDomains().resolveInParallel(true);
    return 0;
  });
  std::weak_ptr<TunnelEngine> gone = engine;
  engine.reset();
  // If anything else still held the engine, the results would find it alive and the rest of the
  // test would prove nothing.
  ASSERT_TRUE(gone.expired());
  // The look-up runs and hands its results to the queue, where they find
  // no engine and touch nothing of it.
  queue->runUntilIdle();
  // The query still goes out, because the job holds the network and the queue by shared pointers
  // of its own.
  EXPECT_EQ(lab.network->dnsServersAsked(), std::vector<IPv4Address>{kHomeDNS});
  EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(DomainAddresses, NoDirectLookUpWithoutExitOrPhysicalDNS) {
  lab.network->setName("a.test", {address("1.1.1.1")});
  struct Case {
    const char* name;
    std::function<void(TunnelEngine&)> change;
  };
  // Forcing rules out names that are not due. The loopback case has a server configured, but it
  // must not count as one for direct look-ups.
  const std::vector<Case> cases{
      {"no exit", [](TunnelEngine& e) { e.exitSessions().forget(); }},
      {"no physical network", [](TunnelEngine& e) { Access::physical(e).reset(); }},
      {"only the loopback stub",
       [](TunnelEngine& e) { Access::physical(e)->dnsServers = {address("127.0.0.53")}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runExitWithDirectDomains({"a.test"});
    onQueue([&](TunnelEngine& e) {
      DirectDomainsTestAccess::resolutions(e.directDomains()).clear();
      c.change(e);
      e.directDomains().resolveInParallel(true);
      return 0;
    });
    queue->runUntilIdle();
    EXPECT_TRUE(lab.network->dnsServersAsked().empty());
    // The flag may be set only once a pass really starts, since nothing else would clear it.
    EXPECT_FALSE(onQueue([](TunnelEngine& e) { return e.directDomains().lookupInFlight(); }));
  }
}

TEST_F(DomainAddresses, DirectAddressesInListThenSubdomainOrderOnceEach) {
  runExitWithDirectDomains({"b.test", "a.test"});
  const TimePoint later = queue->wallNow() + Seconds(600);
  const std::vector<IPv4Address> resolved = onQueue([&](TunnelEngine& e) {
    auto& domains = DirectDomainsTestAccess::resolutions(e.directDomains());
    domains[domain("a.test")].entries = {{address("2.2.2.2"), later}, {address("1.1.1.1"), later}};
    domains[domain("b.test")].entries = {{address("9.9.9.9"), later}, {address("1.1.1.1"), later}};
    domains[domain("c.test")].entries = {{address("7.7.7.7"), later}};  // no longer listed
    auto& subdomains = DirectDomainsTestAccess::subdomains(e.directDomains());
    DirectSubdomain www{domain("a.test"), {}, later};
    www.resolution.entries = {{address("3.3.3.3"), later}, {address("2.2.2.2"), later}};
    subdomains.insert_or_assign(domain("www.a.test"), www);
    return e.routePass().exitRouteInput()->directResolved;
  });
  EXPECT_EQ(resolved, (std::vector<IPv4Address>{address("1.1.1.1"), address("9.9.9.9"),
                                                address("2.2.2.2"), address("3.3.3.3")}));
}

TEST_F(DomainAddresses, ALookUpPassDropsExpiredAndUnlistedSubdomains) {
  runExitWithDirectDomains({"a.test"});
  const TimePoint now = queue->wallNow();
  onQueue([&](TunnelEngine& e) {
    auto& subdomains = DirectDomainsTestAccess::subdomains(e.directDomains());
    auto add = [&](const char* name, const char* zone,
                   std::vector<std::pair<const char*, double>> entries) {
      DirectSubdomain subdomain{domain(zone), {}, now};
      for (auto [text, seconds] : entries)
        subdomain.resolution.entries[address(text)] = now + Seconds(seconds);
      subdomains.insert_or_assign(domain(name), subdomain);
    };
    add("fresh.a.test", "a.test", {{"3.3.3.3", 60}, {"4.4.4.4", 0}});
    // Losing its last address removes the whole subdomain; the next one goes despite a live
    // address, because its zone is not listed.
    add("stale.a.test", "a.test", {{"5.5.5.5", -1}});
    add("www.gone.test", "gone.test", {{"6.6.6.6", 60}});
    e.directDomains().resolveInParallel(false);
    return 0;
  });
  queue->runUntilIdle();
  const auto subdomains = onQueue([](TunnelEngine& e) { return e.directDomains().subdomains(); });
  ASSERT_EQ(subdomains.size(), 1u);
  EXPECT_EQ(subdomains.begin()->first, domain("fresh.a.test"));
  EXPECT_EQ(subdomains.begin()->second.resolution.addresses(),
            std::vector<IPv4Address>{address("3.3.3.3")});
}

}  // namespace
}  // namespace pelorin::domain_addresses_test
