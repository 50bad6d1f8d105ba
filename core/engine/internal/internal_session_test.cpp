/*
 * Pins down how an internal and an exit session report their state as they are moved from phase to
 * phase, and what they derive from their profile. The tests build a session from a new profile,
 * hand it phase values through enter() or the reachPhase helper, and then read everything back
 * through the session's accessors. Retries are posted on a virtual queue and child processes are
 * fakes, so time passes only when a test advances it. The later tests feed domain lists and DNS
 * settings with unusable entries to fix which ones are skipped.
 */
#include "core/engine/internal/internal_session.h"

#include <gtest/gtest.h>

#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/exit/exit_session.h"
#include "testlab/engine/fake_platform_services.h"
#include "testlab/engine/session_phases.h"

namespace pelorin::internal_session_test {
namespace {

// One fixed instant, so an expected time can be compared exactly and no result depends on the real
// clock.
const TimePoint kNow = fromSecondsSince1970(1735689600.0);
IPv4Address address(std::uint8_t c, std::uint8_t d) {
  return IPv4Address::fromOctets(10, 0, c, d);
}

// The names go in as plain strings, unchecked, so a test can also list one that does not parse as
// a domain.
InternalProfile profileWithDomains(std::vector<std::string> domains) {
  InternalProfile profile = InternalProfile::makeNew();
  profile.domains = std::move(domains);
  return profile;
}

DomainResolution resolving(std::vector<IPv4Address> addresses) {
  DomainResolution resolution;
  for (IPv4Address a : addresses) resolution.entries[a] = kNow;  // expired: not looked at
  return resolution;
}

TEST(InternalSession, ANewSessionIsIdleAndDisconnected) {
  InternalProfile profile = InternalProfile::makeNew();
  InternalSession session(profile);
  EXPECT_EQ(session.id, profile.id);
  EXPECT_EQ(session.profile, profile);
  EXPECT_EQ(session.status(), ConnectionStatus::disconnected);
  EXPECT_EQ(session.phase(), SessionPhase::idle);
  EXPECT_EQ(session.ping, PingState::hidden());
  EXPECT_EQ(session.attempts, 0);
  // The terms share one expectation, so a failure says that something is set but not which one.
  EXPECT_FALSE(session.retryAt() || session.scheduledRetry() || session.pendingAction() ||
               session.process());
  EXPECT_FALSE(session.detail || session.dnsWarning);
  EXPECT_TRUE(session.warnings.empty() && session.domains.empty());
  EXPECT_TRUE(session.firstLogin);
  EXPECT_EQ(session.generation.value(), 0);
}

// Cancelling must drop the time, the queued work and the pending action, yet leave the phase and
// the attempt count alone, since the count is separate from the scheduled wait.
TEST(InternalSession, CancelRetryForgetsOnlyTheRetry) {
  VirtualWorkQueue queue;
  InternalSession session(InternalProfile::makeNew());
  session.cancelRetry();  // nothing scheduled: nothing changes
  EXPECT_EQ(session.phase(), SessionPhase::idle);

  bool retried = false;
  InternalWaitingRetry waiting;
  waiting.retry.retryAt = kNow;
  // The work is due after 30 virtual seconds and its handle is kept in the phase data, which is
  // how cancelRetry() can reach it.
  waiting.retry.retryWork = queue.postDelayed(Seconds(30), [&] { retried = true; });
  waiting.retry.pendingAction = RecoveryAction::hard;
  session.enter(std::move(waiting));
  session.attempts = 3;
  session.cancelRetry();
  // The session stays in waitingRetry after a cancel, so scheduledRetry() still points at the
  // phase's retry data and only the fields inside it are empty. In an idle session it would be
  // null.
  EXPECT_FALSE(session.retryAt() || session.scheduledRetry()->retryWork || session.pendingAction());
  EXPECT_EQ(session.phase(), SessionPhase::waitingRetry);
  EXPECT_EQ(session.attempts, 3);
  // Advancing 60 seconds goes well past the 30 second due time, so work that was still queued
  // would have set the flag.
  queue.advance(Seconds(60));
  EXPECT_FALSE(retried);
}

// What a phase owns goes with it: a run's child and tunnel are there while
// it starts and runs and gone once it waits for a retry; a reset attempt
// ends a run whose child has ended.
TEST(InternalSession, PhaseDataComesAndGoesWithItsPhase) {
  // The test keeps its own shared pointer to the child, so it can check that each phase reports
  // this very process and not just some process.
  auto child = std::make_shared<testlab::FakeManagedProcess>(
      4242, testlab::FakeManagedProcess::Behaviour::endsWhenAsked);
  InternalSession session(InternalProfile::makeNew());
  InternalStarting starting;
  starting.run.process = child;
  starting.tunnelInterface = "ppp3";
  session.enter(std::move(starting));
  EXPECT_EQ(session.status(), ConnectionStatus::connecting);
  EXPECT_EQ(session.process(), child);
  EXPECT_EQ(session.tunnelInterface(), std::optional<std::string>("ppp3"));
  // The interface is already named while starting, but that alone must not count as active routes
  // or as a connection.
  EXPECT_FALSE(session.routesActive() || session.connectedAt());

  InternalRunning running;
  // The run has to be moved out before enter() replaces the starting phase that holds it. Without
  // this step the running phase would have no child, and the process check below would fail.
  running.run = std::move(session.starting()->run);
  running.tunnelInterface = "ppp3";
  running.connectedAt = kNow;
  running.progress = Progress::connected;
  session.enter(std::move(running));
  EXPECT_EQ(session.status(), ConnectionStatus::connected);
  EXPECT_EQ(session.process(), child);
  // The test never sets a route flag on the running phase, so this also fixes its default: routes
  // count as active on entering running.
  EXPECT_TRUE(session.routesActive());
  EXPECT_EQ(session.connectedAt(), std::optional<TimePoint>(kNow));

  InternalWaitingRetry waiting;
  waiting.retry.retryAt = kNow;
  // The progress given to a phase decides the status shown, so a session in waitingRetry reads as
  // reconnecting here.
  waiting.progress = Progress::reconnecting;
  session.enter(std::move(waiting));
  EXPECT_EQ(session.status(), ConnectionStatus::reconnecting);
  EXPECT_FALSE(session.process() || session.tunnelInterface() || session.routesActive() ||
               session.connectedAt() || session.run());
  EXPECT_EQ(session.retryAt(), std::optional<TimePoint>(kNow));

  // The name differs from the earlier ppp3, so a value left over from the first run could not
  // satisfy the next check.
  testlab::reachPhase(session, SessionPhase::running, ConnectionStatus::connected, "ppp4");
  EXPECT_EQ(session.tunnelInterface(), std::optional<std::string>("ppp4"));
  session.resetAttempt();
  EXPECT_EQ(session.phase(), SessionPhase::idle);
  EXPECT_FALSE(session.tunnelInterface() || session.retryAt());
}

// Addresses come out domain by domain in the profile's order, ascending within a domain, each
// listed once. The first domain holds .9 and .1 and gives .1, .9; the second holds .1 and .5, and
// as .1 is already listed it adds only .5. The name that does not parse and the domain without a
// resolution add nothing.
TEST(InternalSession, ResolvedAddressesFollowTheDomainOrder) {
  InternalSession session(profileWithDomains(
      {"one.corp.example", "not a domain", "two.corp.example", "three.corp.example"}));
  session.domains[*DomainName::parse("one.corp.example")] =
      resolving({address(0, 9), address(0, 1)});
  session.domains[*DomainName::parse("two.corp.example")] =
      resolving({address(0, 1), address(0, 5)});
  // three.corp.example has no resolution yet; an unrelated one is not listed.
  session.domains[*DomainName::parse("other.example")] = resolving({address(9, 9)});
  EXPECT_EQ(session.resolvedDomainAddresses(),
            (std::vector<IPv4Address>{address(0, 1), address(0, 9), address(0, 5)}));

  InternalSession empty(profileWithDomains({}));
  EXPECT_TRUE(empty.resolvedDomainAddresses().empty());
}

TEST(ExitSession, ANewSessionHasNoModeMTUOrExternalAddress) {
  ExitProfile profile = ExitProfile::makeNew();
  ExitSession session(profile);
  EXPECT_EQ(session.id, profile.id);
  EXPECT_EQ(session.status(), ConnectionStatus::disconnected);
  EXPECT_EQ(session.phase(), SessionPhase::idle);
  EXPECT_FALSE(session.dnsMode || session.mtu || session.pathMTU || session.externalIPv4 ||
               session.endpoint);
  EXPECT_FALSE(session.routesActive() || session.systemApplied || session.mtuInFlight);
  // A newly made profile already yields two servers, joined by a comma and a blank.
  EXPECT_EQ(session.dnsServersText(), "1.1.1.1, 1.0.0.1");
}

TEST(ExitSession, CancelRetryAndDNSServersText) {
  VirtualWorkQueue queue;
  ExitProfile profile = ExitProfile::makeNew();
  profile.dnsServers = {"9.9.9.9", "bad", " 1.2.3.4", "149.112.112.112"};
  ExitSession session(profile);
  EXPECT_EQ(session.dnsServersText(), "9.9.9.9, 149.112.112.112");

  bool retried = false;
  session.attempts = 2;
  ExitWaitingRetry waiting;
  waiting.retry.retryWork = queue.postDelayed(Seconds(5), [&] { retried = true; });
  waiting.retry.retryAt = kNow;
  session.enter(std::move(waiting));
  session.cancelRetry();
  // Ten seconds pass the five second delay, so a retry that outlived the cancel would have run by
  // now.
  queue.advance(Seconds(10));
  EXPECT_FALSE(retried);
  EXPECT_FALSE(session.retryAt() || session.scheduledRetry()->retryWork);
  EXPECT_EQ(session.attempts, 2);
}

// The exit's back end, tunnel and routes are there while it starts and runs
// and gone once it waits for a retry; a hard restart takes the routes down
// while the tunnel still runs.
TEST(ExitSession, PhaseDataComesAndGoesWithItsPhase) {
  auto backEnd = std::make_shared<testlab::FakeManagedProcess>(
      4343, testlab::FakeManagedProcess::Behaviour::endsWhenAsked);
  ExitSession session(ExitProfile::makeNew());
  ExitStarting starting;
  starting.run.process = backEnd;
  session.enter(std::move(starting));
  EXPECT_EQ(session.status(), ConnectionStatus::connecting);
  EXPECT_EQ(session.process(), backEnd);
  EXPECT_FALSE(session.utun() || session.routesActive());

  testlab::reachPhase(session, SessionPhase::running, ConnectionStatus::connected, "pelorin-wg");
  // The back end entered with the starting phase must still be the one reported, so the step to
  // running hands the run over instead of making a new one.
  EXPECT_EQ(session.process(), backEnd);
  EXPECT_EQ(session.utun(), std::optional<std::string>("pelorin-wg"));
  EXPECT_TRUE(session.routesActive());
  // Clearing the flag in the running phase's own data is enough to report the routes as down; the
  // interface name stays because the phase has not changed.
  session.running()->routesActive = false;
  EXPECT_FALSE(session.routesActive());
  EXPECT_EQ(session.utun(), std::optional<std::string>("pelorin-wg"));

  testlab::reachPhase(session, SessionPhase::waitingRetry, ConnectionStatus::reconnecting);
  EXPECT_EQ(session.status(), ConnectionStatus::reconnecting);
  EXPECT_FALSE(session.process() || session.tunnel() || session.utun() || session.routesActive() ||
               session.run());
}

TEST(InternalSession, TheEffectiveDNSServerIsTheProfilesElseTheGatewaysFirst) {
  struct Case {
    const char* name;
    std::string dnsServer;
    // None means the gateway addresses are never set on the session; an empty list means they are
    // set but hold no DNS server. Both must end without a server.
    std::optional<std::vector<IPv4Address>> announced;
    std::optional<IPv4Address> expected;
  };
  const std::vector<Case> cases{
      {"own with blanks around it", " \t10.0.0.53 ", std::vector{address(9, 9)}, address(0, 53)},
      {"empty: the gateway's first", "", std::vector{address(9, 9), address(9, 8)}, address(9, 9)},
      {"a line end is not trimmed", "10.0.0.53\n", std::vector{address(9, 9)}, address(9, 9)},
      {"the gateway announced none", "", std::vector<IPv4Address>{}, std::nullopt},
      {"no gateway addresses", "dns.example", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, since all cases share the same expectation line.
    SCOPED_TRACE(c.name);
    InternalProfile profile = InternalProfile::makeNew();
    profile.dnsServer = c.dnsServer;
    InternalSession session(profile);
    if (c.announced) session.gatewayAddresses = FortiAddresses{std::nullopt, *c.announced, {}};
    EXPECT_EQ(session.effectiveDNSServer(), c.expected);
  }
}

}  // namespace
}  // namespace pelorin::internal_session_test
