// What the route planner is told about the exit.
#include <gtest/gtest.h>

#include "testlab/engine/engine_scenario.h"
#include "testlab/engine/session_phases.h"

namespace pelorin::route_inputs_test {
namespace {

using C = testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;

// Dereferences the parse result unchecked, so it may be given only text that is a valid network.
IPv4Network network(const char* text) {
  return *IPv4Network::parse(text);
}

// Each test starts from the same enabled exit with an endpoint and a named tunnel, then changes
// what it needs through `prepare` and reads the input that results.
struct ExitRouteInputs : testlab::EngineScenario {
  // The input with the exit session set up as `prepare` leaves it.
  template <typename Prepare>
  std::optional<ExitRouteInput> inputAfter(Prepare prepare) {
    // Setup and reading happen in one block on the engine's queue, so no other work on that queue
    // can come between them; the input leaves the queue by value.
    return onQueue([&](TunnelEngine& e) {
      PelorinConfiguration configuration = C::configuration();
      // Each list mixes valid and unreadable text, so the tests also show that an unreadable entry
      // is dropped without losing its neighbours.
      configuration.profiles[1].addresses = {"10.20.0.0/16", "not a network", "10.21.0.7"};
      configuration.directList.addresses = {"192.0.2.0/24", "nonsense"};
      Access::configuration(e) = configuration;
      Access::enabledIDs(e) = {C::exitNL};
      // The session has to exist before its endpoint and tunnel name can be set, since both go
      // through current().
      e.exitSessions().prepare(C::exitProfile(C::exitNL), false);
      e.exitSessions().current()->endpoint = *IPv4Address::parse("203.0.113.5");
      testlab::nameTunnel(*e.exitSessions().current(), "pelorin-wg");
      // Runs last so that it can undo the setup above, such as clearing the enabled ids or
      // forgetting the session.
      prepare(e);
      return e.routePass().exitRouteInput();
    });
  }
};

TEST_F(ExitRouteInputs, TheRunningExitsInput) {
  std::optional<ExitRouteInput> input = inputAfter([](TunnelEngine& e) {
    testlab::reachPhase(*e.exitSessions().current(), SessionPhase::running);
  });
  ASSERT_TRUE(input);
  EXPECT_EQ(input->id, C::exitNL);
  EXPECT_EQ(input->endpoint, IPv4Address::parse("203.0.113.5"));
  EXPECT_EQ(input->interface, "pelorin-wg");
  EXPECT_EQ(input->directNetworks, std::vector<IPv4Network>{network("192.0.2.0/24")});
  EXPECT_TRUE(input->directDNS.empty());  // no direct domain
  // Internal networks of every profile, on or off, in order.
  EXPECT_EQ(input->internalNetworks,
            (std::vector<IPv4Network>{network("10.10.0.0/16"), network("10.20.0.0/16"),
                                      network("10.21.0.7/32")}));
}

TEST_F(ExitRouteInputs, NoInterfaceUntilItsRoutesAreActiveAndNoInputWhenItCannotRoute) {
  // The tunnel already has its name, but the session has not reached a phase with active routes.
  // The missing interface therefore comes from the phase and not from a missing name.
  std::optional<ExitRouteInput> starting = inputAfter([](TunnelEngine&) {});
  ASSERT_TRUE(starting);
  EXPECT_FALSE(starting->interface);

  struct Case {
    const char* name;
    std::function<void(TunnelEngine&)> prepare;
  };
  // Each case breaks one condition of exitRouteInput(): the first two a failure status, the third
  // the enabled id, the last the session itself.
  const std::vector<Case> cases{
      {"refused sign-in",
       [](TunnelEngine& e) {
         // A failure halts the exit: it waits idle with its cause.
         testlab::reachPhase(*e.exitSessions().current(), SessionPhase::idle,
                             ConnectionStatus::authFailed);
       }},
      {"another VPN",
       [](TunnelEngine& e) {
         testlab::reachPhase(*e.exitSessions().current(), SessionPhase::idle,
                             ConnectionStatus::foreignVPNConflict);
       }},
      {"not enabled", [](TunnelEngine& e) { Access::enabledIDs(e).clear(); }},
      {"no session", [](TunnelEngine& e) { e.exitSessions().forget(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(inputAfter(c.prepare));
  }
}

// Both override values are tried, so a flag stuck at either value would fail one of the rounds.
TEST_F(ExitRouteInputs, TheBlackholeFollowsTheExitsCheck) {
  for (CheckOverride override : {CheckOverride::on, CheckOverride::off}) {
    std::optional<ExitRouteInput> input = inputAfter([&](TunnelEngine& e) {
      Access::configuration(e).exits[0].checkOverrides.set(override, CheckKind::blackhole);
    });
    ASSERT_TRUE(input);
    EXPECT_EQ(input->blackhole, override == CheckOverride::on);
  }
}

}  // namespace
}  // namespace pelorin::route_inputs_test
