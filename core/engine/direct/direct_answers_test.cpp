// The relay's answers for direct-to-internet zones, taken in on the queue.
#include <gtest/gtest.h>

#include "testlab/engine/direct_domains_test_access.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/engine/session_phases.h"
#include "testlab/test_files.h"

namespace pelorin::direct_answers_test {
namespace {

using C = testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;

// The text must be a valid address: the parse result is dereferenced unchecked, so a typo in a
// test is undefined behaviour and not a failed expectation.
IPv4Address address(const char* text) {
  return *IPv4Address::parse(text);
}

DomainName domain(const char* text) {
  return *DomainName::parse(text);
}

// The zone is a.test whatever the name, and the name stays raw text, so a test can pass one that
// is malformed or lies outside the zone. Addresses keep their order and their duplicates.
DNSDirectAnswer answer(const char* name, std::vector<const char*> addresses) {
  DNSDirectAnswer result{domain("a.test"), name, {}, 300};
  for (const char* text : addresses) result.addresses.push_back(address(text));
  return result;
}

// The route the fast path adds for an address: past the exit, via the router.
RouteSpec fastRoute(const char* text) {
  // A /32 covers exactly one host. Routes are compared whole, so the gateway here has to be the
  // router that homeNetwork() gives the engine.
  return RouteSpec{*IPv4Network::checked(address(text), 32),
                   RouteSpec::Target::gateway(address("192.0.2.1"))};
}

// Fixture for the queue side: it writes the exit's state straight into the engine, feeds answers
// in, and lets tests read back the recorded names, the exit's log and the number of publishes.
struct DirectAnswers : testlab::EngineScenario {
  DirectAnswers() {
    runExit();
    // Set after runExit(), so that snapshots published during the setup are not counted.
    engine->setSnapshotObserver([this](const EngineSnapshot&) { ++publishes; });
  }

  // The exit runs with its relay; the direct list holds a.test; nothing of
  // it is known yet.
  void runExit() {
    // Can be called again in the middle of a test: it clears what was learned and sets the
    // configuration, the enabled exit, the session and the relay flag anew, undoing what an
    // earlier case changed.
    onQueue([&](TunnelEngine& e) {
      DirectDomainsTestAccess::resolutions(e.directDomains()).clear();
      DirectDomainsTestAccess::subdomains(e.directDomains()).clear();
      PelorinConfiguration configuration = C::configuration();
      configuration.directList.domains = {"a.test"};
      Access::configuration(e) = configuration;
      Access::enabledIDs(e) = {C::exitNL};
      e.exitSessions().prepare(C::exitProfile(C::exitNL), false);
      e.exitSessions().exitDNSRunning() = true;
      Access::physical(e) = homeNetwork();
      return 0;
    });
  }

  // Skips the relay's side: the pending answer goes straight into the box and is handled in the
  // same queue step. Its `added` routes are only claimed; nothing here puts them into the routing
  // table.
  void hand(PendingDirectAnswer pending) {
    onQueue([&](TunnelEngine& e) {
      DirectDomainsTestAccess::addPending(e.directDomains(), pending);
      e.directDomains().handleDirectAnswer();
      return 0;
    });
  }

  // A log file not yet written reads as empty text, so a comparison of before and after also works
  // when nothing was ever logged.
  std::string exitLog() const {
    std::shared_ptr<RotatingLogFile> file = lab.logs->connectionFile(C::exitNL);
    return testlab::fileExists(file->path()) ? testlab::readWholeFile(file->path()) : "";
  }

  static std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t found = 0;
    // The search resumes one byte after each hit, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
      ++found;
    return found;
  }

  // Empty both for a name that was never learned and for one known without addresses; a test that
  // must tell them apart has to look at the map itself.
  std::vector<IPv4Address> subdomainAddresses(const char* name) {
    return onQueue([&](TunnelEngine& e) {
      const auto& subdomains = e.directDomains().subdomains();
      auto found = subdomains.find(domain(name));
      return found == subdomains.end() ? std::vector<IPv4Address>{}
                                       : found->second.resolution.addresses();
    });
  }

  int publishes = 0;
};

TEST_F(DirectAnswers, NewAddressesAreRecordedAndTheUnroutableOnesNamed) {
  // 10.10.0.7 lies in the office profile's network, 192.0.2.50 in the
  // physical subnet (reached without a route), 1.2.3.4 got its fast route.
  hand({answer("www.a.test",
               {"10.0.0.5", "100.64.0.1", "1.2.3.4", "10.10.0.7", "192.0.2.50", "1.2.3.4"}),
        {fastRoute("1.2.3.4")}});

  EXPECT_EQ(subdomainAddresses("www.a.test"),
            (std::vector<IPv4Address>{address("1.2.3.4"), address("10.0.0.5"), address("10.10.0.7"),
                                      address("100.64.0.1"), address("192.0.2.50")}));
  const std::string log = exitLog();
  EXPECT_EQ(count(log, "через роутер, мимо выхода"), 1u) << log;
  EXPECT_NE(log.find("Пелорин: прямо в интернет: www.a.test → 1.2.3.4 через роутер, мимо выхода"),
            std::string::npos);
  EXPECT_EQ(count(log, "не через роутер"), 3u) << log;
  for (const char* unroutable : {"10.0.0.5", "100.64.0.1", "10.10.0.7"}) {
    EXPECT_NE(log.find(std::string("www.a.test → ") + unroutable + " не через роутер"),
              std::string::npos)
        << unroutable;
  }
  // One publish for the whole answer, not one per address.
  EXPECT_EQ(publishes, 1);
}

// Goes in through the relay's callback instead of hand(): delivery only leaves the answer in the
// box, and running the queue records it and empties the box.
TEST_F(DirectAnswers, AnAnswerFromTheRelayReachesTheQueue) {
  lab.dns->deliver(answer("www.a.test", {"1.2.3.4"}));
  queue->runUntilIdle();
  EXPECT_EQ(subdomainAddresses("www.a.test"), std::vector<IPv4Address>{address("1.2.3.4")});
  EXPECT_TRUE(engine->directDomains().pendingAnswers().empty());
}

TEST_F(DirectAnswers, TheSameAnswerAgainChangesNothing) {
  hand({answer("www.a.test", {"1.2.3.4"}), {}});
  // Both baselines are taken after the first answer, whose own log line and publish are expected
  // and must not count against the second.
  const std::string log = exitLog();
  const int published = publishes;
  hand({answer("www.a.test", {"1.2.3.4"}), {}});
  EXPECT_EQ(exitLog(), log);
  EXPECT_EQ(publishes, published);
}

// An answer named exactly like its zone belongs in the domain's own resolution. Filed as a
// subdomain as well, it would be known twice.
TEST_F(DirectAnswers, AnAnswerForTheZoneItselfIsTheDomainsOwn) {
  hand({answer("a.test", {"5.6.7.8"}), {}});
  const auto domains = onQueue([](TunnelEngine& e) { return e.directDomains().resolutions(); });
  ASSERT_TRUE(domains.contains(domain("a.test")));
  EXPECT_EQ(domains.at(domain("a.test")).addresses(), std::vector<IPv4Address>{address("5.6.7.8")});
  EXPECT_TRUE(subdomainAddresses("a.test").empty());
}

TEST_F(DirectAnswers, AnswersNoLongerWantedLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(TunnelEngine&)> change;
    DNSDirectAnswer answer;
  };
  // Each case breaks one condition for taking the answer: the first five through the engine's
  // state, the last three through the name. "xa.test" ends in the text "a.test" but has no dot
  // before it, so a plain suffix comparison would wrongly accept it.
  const std::vector<Case> cases{
      {"exit disabled", [](TunnelEngine& e) { Access::enabledIDs(e).clear(); },
       answer("www.a.test", {"1.2.3.4"})},
      {"exit gone", [](TunnelEngine& e) { e.exitSessions().forget(); },
       answer("www.a.test", {"1.2.3.4"})},
      {"exit failed",
       [](TunnelEngine& e) {
         // A refused sign-in halts the exit: it waits idle with its cause.
         testlab::reachPhase(*e.exitSessions().current(), SessionPhase::idle,
                             ConnectionStatus::authFailed);
       },
       answer("www.a.test", {"1.2.3.4"})},
      {"relay stopped", [](TunnelEngine& e) { e.exitSessions().exitDNSRunning() = false; },
       answer("www.a.test", {"1.2.3.4"})},
      {"zone left the list",
       [](TunnelEngine& e) { Access::configuration(e).directList.domains = {"b.test"}; },
       answer("www.a.test", {"1.2.3.4"})},
      {"name that is no domain name", [](TunnelEngine&) {}, answer("bad name.a.test", {"1.2.3.4"})},
      {"name outside its zone", [](TunnelEngine&) {}, answer("www.b.test", {"1.2.3.4"})},
      {"name that only ends like its zone", [](TunnelEngine&) {}, answer("xa.test", {"1.2.3.4"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have removed the session, the enabled id or the listed zone, so the
    // working state is rebuilt before this case makes its one change.
    runExit();
    onQueue([&](TunnelEngine& e) {
      c.change(e);
      return 0;
    });
    // The baselines come after the change, so a publish, log line or route deletion caused by the
    // change itself is not blamed on the answer.
    publishes = 0;
    const std::string log = exitLog();
    // The deletions add up over all cases, so each case checks for exactly one more than before
    // and then looks at the last.
    const std::size_t deleted = lab.routes->deletions().size();
    hand({c.answer, {fastRoute("1.2.3.4")}});
    EXPECT_TRUE(onQueue([](TunnelEngine& e) {
      return e.directDomains().subdomains().empty() && e.directDomains().resolutions().empty();
    }));
    const std::vector<RouteSpec> deletions = lab.routes->deletions();
    ASSERT_EQ(deletions.size(), deleted + 1);
    EXPECT_EQ(deletions.back(), fastRoute("1.2.3.4"));
    EXPECT_EQ(publishes, 0);
    EXPECT_EQ(exitLog(), log);
  }
}

TEST_F(DirectAnswers, TheNamesSeenLongestAgoGoBeyond512) {
  const TimePoint now = queue->wallNow();
  onQueue([&](TunnelEngine& e) {
    auto& subdomains = DirectDomainsTestAccess::subdomains(e.directDomains());
    // Fills the table to its limit. Ages run from 1000 s for n0 and n1 over 997 s for n2 down to
    // 488 s for n511, so every name here is older than the two answers that follow.
    for (int index = 0; index < 512; ++index) {
      // Two names share the oldest time: the smaller one goes first.
      const double age = index < 2 ? 1000 : 999 - index;
      DirectSubdomain subdomain{domain("a.test"), {}, now - Seconds(age)};
      // Valid for another 600 s, so none of these names can go for having expired; only the limit
      // can remove them.
      subdomain.resolution.entries[address("1.1.1.1")] = now + Seconds(600);
      subdomains.insert_or_assign(domain(("n" + std::to_string(index) + ".a.test").c_str()),
                                  subdomain);
    }
    return 0;
  });
  // The first answer makes 513 names, and n0 goes: it ties with n1 on age and is smaller by name.
  // The second makes 513 again and n1 goes, which leaves n2 as the oldest.
  hand({answer("new.a.test", {"1.2.3.4"}), {}});
  hand({answer("newer.a.test", {"1.2.3.5"}), {}});
  const auto subdomains = onQueue([](TunnelEngine& e) { return e.directDomains().subdomains(); });
  EXPECT_EQ(subdomains.size(), 512u);
  EXPECT_FALSE(subdomains.contains(domain("n0.a.test")));
  EXPECT_FALSE(subdomains.contains(domain("n1.a.test")));
  EXPECT_TRUE(subdomains.contains(domain("n2.a.test")));
  EXPECT_TRUE(subdomains.contains(domain("new.a.test")));
  EXPECT_TRUE(subdomains.contains(domain("newer.a.test")));
}

// The fast path, set up as the DNS pass leaves it for a running relay.
struct FastPath : DirectAnswers {
  // The base constructor has already run, so the exit session that installFastPath() dereferences
  // exists.
  FastPath() { installFastPath(); }

  // The fast path works from what it was last given, not from the engine's live state. A test that
  // edits the router or the installed routes directly has to call this again before the edit
  // shows.
  void installFastPath() {
    onQueue([](TunnelEngine& e) {
      e.exitSessions().current()->dnsMode = ExitDNSMode::relay;
      e.updateDNSForwarder();
      return 0;
    });
  }

  int adds() const { return lab.routes->calls().adds; }
  // Looks for the exact route through the router; a route to the same address through another
  // interface does not count.
  bool inKernel(const char* text) const {
    return lab.routes->routingTable().contains(fastRoute(text));
  }
};

TEST_F(FastPath, FreshPublicAddressesAreRoutedBeforeTheQueueRuns) {
  lab.dns->deliver(answer("www.a.test", {"10.0.0.5", "100.64.0.1", "1.2.3.4", "192.0.2.50",
                                         "192.0.2.1", "10.10.0.7", "1.2.3.4"}));
  // Only the public address outside the subnet and the internal networks,
  // once, and before the engine's queue ran at all.
  EXPECT_EQ(adds(), 1);
  EXPECT_TRUE(inKernel("1.2.3.4"));
  // The pending answer carries the route it added, which is how the queue later knows what to take
  // back if the plan does not want it.
  ASSERT_EQ(engine->directDomains().pendingAnswers().size(), 1u);
  EXPECT_EQ(engine->directDomains().pendingAnswers()[0].added,
            std::vector<RouteSpec>{fastRoute("1.2.3.4")});

  queue->runUntilIdle();
  // The plan wants the route too: the reconciler keeps it, nothing is taken back.
  EXPECT_TRUE(inKernel("1.2.3.4"));
  EXPECT_TRUE(lab.routes->deletions().empty());
  EXPECT_TRUE(onQueue([](TunnelEngine& e) {
    return e.routePass().reconciler().installed.contains(fastRoute("1.2.3.4"));
  }));
  EXPECT_EQ(count(exitLog(), "www.a.test → 1.2.3.4 через роутер, мимо выхода"), 1u) << exitLog();

  // The same answer again finds the address routed: no add, no line.
  const std::string log = exitLog();
  // Adds are counted from the start of the test, so the repeat is measured against the count so
  // far and not against zero.
  const int added = adds();
  lab.dns->deliver(answer("www.a.test", {"1.2.3.4"}));
  EXPECT_EQ(adds(), added);
  queue->runUntilIdle();
  EXPECT_EQ(exitLog(), log);
}

TEST_F(FastPath, AnAddressRoutedForAnotherPurposeKeepsItsRoute) {
  const RouteSpec intoTunnel{*IPv4Network::checked(address("1.2.3.4"), 32),
                             RouteSpec::Target::interface("ppp0")};
  onQueue([&](TunnelEngine& e) {
    // Only the engine's record of installed routes gets this entry, not the routing table. That is
    // why the address can count as routed while inKernel() stays false.
    e.routePass().reconciler().installed.emplace(intoTunnel,
                                                 RoutePurpose::tunnelResolved(C::office));
    return 0;
  });
  installFastPath();
  lab.dns->deliver(answer("www.a.test", {"1.2.3.4"}));
  EXPECT_EQ(adds(), 0);
  EXPECT_FALSE(inKernel("1.2.3.4"));
}

TEST_F(FastPath, NoFastRouteWithoutARouter) {
  onQueue([](TunnelEngine& e) {
    Access::physical(e)->router.reset();
    return 0;
  });
  // Reinstalled so that the fast path learns the router is gone. The answer is still recorded on
  // the queue; only the early route is missing.
  installFastPath();
  lab.dns->deliver(answer("www.a.test", {"1.2.3.4"}));
  EXPECT_EQ(adds(), 0);
  queue->runUntilIdle();
  EXPECT_EQ(subdomainAddresses("www.a.test"), std::vector<IPv4Address>{address("1.2.3.4")});
}

TEST_F(FastPath, AFastRouteOfAnExitThatWentIsTakenBack) {
  onQueue([](TunnelEngine& e) {
    Access::enabledIDs(e).clear();  // the fast path has not heard yet
    return 0;
  });
  // The fast path is deliberately left stale: it still routes the address at once, and only the
  // queue, which sees the exit disabled, drops the answer and deletes that one route.
  lab.dns->deliver(answer("www.a.test", {"1.2.3.4"}));
  EXPECT_TRUE(inKernel("1.2.3.4"));
  queue->runUntilIdle();
  EXPECT_FALSE(inKernel("1.2.3.4"));
  EXPECT_EQ(lab.routes->deletions(), std::vector<RouteSpec>{fastRoute("1.2.3.4")});
}

}  // namespace
}  // namespace pelorin::direct_answers_test
