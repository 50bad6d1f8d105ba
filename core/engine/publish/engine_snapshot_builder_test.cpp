// How the published snapshot is derived from the engine's state.
#include <gtest/gtest.h>

#include "core/protocol/configuration_digest.h"
#include "testlab/engine/direct_domains_test_access.h"
#include "testlab/engine/engine_scenario.h"
#include "testlab/engine/session_phases.h"

namespace pelorin::engine_snapshot_builder_test {
namespace {

using C = testlab::ScenarioConnections;
using Access = TunnelEngineTestAccess;

// The first character alone settles the order of these texts: 0, then A, then F. The stale
// profiles test adds them in another order, so only sorting can give the expected list.
const UUID kF = *UUID::parse("F0000000-0000-4000-8000-000000000000");
const UUID k0 = *UUID::parse("00000000-0000-4000-8000-000000000001");
const UUID kA = *UUID::parse("A0000000-0000-4000-8000-000000000000");

// For literals known to parse only: the result is dereferenced unchecked.
IPv4Address address(const char* text) {
  return *IPv4Address::parse(text);
}

// Calls `makeSnapshot` directly instead of publishing, so these tests see the derivation alone.
// Setup and build share one queue step, and no other queue work can come between them. The engine
// lives for the whole test, so state set by one call is still there for the next.
struct EngineSnapshotBuilder : testlab::EngineScenario {
  // Sets up the engine's state on its queue, then builds a snapshot.
  template <typename Setup>
  EngineSnapshot snapshotAfter(Setup setup) {
    return onQueue([&](TunnelEngine& e) {
      setup(e);
      return e.publisher().makeSnapshot();
    });
  }
};

TEST_F(EngineSnapshotBuilder, AnEmptyEngineShowsNothingButItsDigest) {
  EngineSnapshot snapshot = snapshotAfter([](TunnelEngine&) {});
  EXPECT_TRUE(snapshot.sessions.empty() && snapshot.directDomains.empty() &&
              snapshot.missingSecrets.empty() && snapshot.staleProfiles.empty());
  // The digest is taken of the configuration even when it is empty, so it equals that of a default
  // one rather than being blank.
  EXPECT_EQ(snapshot.configurationDigest, digest(PelorinConfiguration{}));
  EXPECT_EQ(snapshot.helperVersion, "1.2.3");
  EXPECT_EQ(snapshot.generatedAt, queue->wallNow());
}

TEST_F(EngineSnapshotBuilder, ProfilesWithoutSessionsGetTheBaseValues) {
  EngineSnapshot snapshot = snapshotAfter([](TunnelEngine& e) {
    Access::configuration(e) = C::configuration();
    Access::enabledIDs(e) = {C::branch, C::exitNL};
    SecretsBundle secrets = C::secrets();
    // Two ways of lacking a secret are covered: the branch loses its whole entry, while the second
    // exit keeps its entry with an empty private key.
    secrets.internals.erase(C::branch);
    secrets.exits[C::exitNL].presharedKey = "";  // does not matter
    secrets.exits[C::exitDE].privateKey = "";
    Access::secrets(e) = secrets;
  });
  ASSERT_EQ(snapshot.sessions.size(), 4u);
  // Internal profiles precede exits, each group in configuration order; the `index < 2` below
  // relies on it.
  const std::vector<UUID> order{C::office, C::branch, C::exitNL, C::exitDE};
  for (std::size_t index = 0; index < order.size(); ++index) {
    const SessionSnapshot& session = snapshot.sessions[index];
    SessionSnapshot base;
    base.id = order[index];
    base.kind = index < 2 ? ProfileKind::internal : ProfileKind::exit;
    base.enabled = order[index] == C::branch || order[index] == C::exitNL;
    // Compares whole values, so any field that stops being a default for a profile without a
    // session fails here. `base` does not set a ping, which also pins the default ping to the
    // hidden state.
    EXPECT_EQ(session, base) << index;
  }
  EXPECT_EQ(snapshot.missingSecrets, (std::vector<UUID>{C::branch, C::exitDE}));
  EXPECT_EQ(snapshot.configurationDigest, digest(C::configuration()));
}

TEST_F(EngineSnapshotBuilder, TheExitSessionShowsOnItsOwnProfileOnly) {
  EngineSnapshot snapshot = snapshotAfter([](TunnelEngine& e) {
    PelorinConfiguration configuration = C::configuration();
    // Blanks on both sides of the address check that the text before the slash is trimmed: the
    // expected address is 10.66.0.9.
    configuration.exits[1].tunnelAddress = " 10.66.0.9 /32";
    Access::configuration(e) = configuration;
    ExitSession& session = e.exitSessions().prepare(configuration.exits[1], false);
    // Connecting, not connected, so the external address set below must stay out of the snapshot
    // while attempts, interface and tunnel address show.
    testlab::showStatus(session, ConnectionStatus::connecting);
    session.attempts = 2;
    testlab::nameTunnel(session, "pelorin-wg");
    session.externalIPv4 = address("203.0.113.50");  // shown only while connected
    session.warnings = {"первое"};
    session.dnsWarning = "DNS";
  });
  const SessionSnapshot* first = snapshot.session(C::exitNL);
  const SessionSnapshot* second = snapshot.session(C::exitDE);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, ConnectionStatus::disconnected);
  EXPECT_FALSE(first->interface);
  EXPECT_EQ(second->status, ConnectionStatus::connecting);
  EXPECT_EQ(second->attempts, 2);
  EXPECT_EQ(second->interface, "pelorin-wg");
  EXPECT_EQ(second->tunnelAddress, address("10.66.0.9"));
  EXPECT_FALSE(second->externalIPv4);
  // The DNS warning comes after the session's own warnings, as one more entry.
  EXPECT_EQ(second->warnings, (std::vector<std::string>{"первое", "DNS"}));
}

// The prefix is cut off and blanks are dropped; a text with nothing before the slash, or with an
// IPv6 address, gives no tunnel address.
TEST_F(EngineSnapshotBuilder, ExitTunnelAddressTexts) {
  const std::vector<std::pair<std::string, std::optional<IPv4Address>>> cases{
      {"10.66.0.2/32", address("10.66.0.2")},
      {"  10.66.0.2/32  ", address("10.66.0.2")},
      {"/32", std::nullopt},
      {"fd00::2/64", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EngineSnapshot snapshot = snapshotAfter([&](TunnelEngine& e) {
      ExitProfile exit = C::exitProfile(C::exitNL);
      exit.tunnelAddress = text;
      Access::configuration(e).exits = {exit};
      e.exitSessions().prepare(exit, false);
    });
    EXPECT_EQ(snapshot.sessions.at(0).tunnelAddress, expected);
  }
}

TEST_F(EngineSnapshotBuilder, AConnectedInternalSessionShowsTheAddressItPings) {
  struct Case {
    const char* name;
    std::string dnsServer;
    std::vector<std::string> addresses;
    std::string probeAddress;
    std::optional<IPv4Address> gateway;
  };
  const std::vector<Case> cases{
      {"DNS server off the physical link", "10.1.2.53", {"10.1.2.0/24"}, "", address("10.1.2.53")},
      {"DNS server on the link: first network plus one",
       "192.168.1.53",
       {"10.1.2.0/24"},
       "",
       address("10.1.2.1")},
      {"a /32 first network", "", {"10.1.2.7/32"}, "", address("10.1.2.7")},
      {"the probe address first", "", {"10.1.2.0/24"}, " 10.9.9.9 ", address("10.9.9.9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSnapshot snapshot = snapshotAfter([&](TunnelEngine& e) {
      InternalProfile profile = C::branchProfile();
      profile.dnsServer = c.dnsServer;
      profile.addresses = c.addresses;
      profile.tcpProbeAddress = c.probeAddress;
      Access::configuration(e).profiles = {profile};
      PhysicalNetwork physical;
      physical.interface = "eth0";
      physical.address = address("192.168.1.20");
      physical.subnet = IPv4Subnet{address("192.168.1.20"), 24};
      Access::physical(e) = physical;
      InternalSession session(profile);
      // The session must be connected: otherwise neither the gateway nor the ping is copied and
      // each case would fail.
      testlab::reachPhase(session, SessionPhase::running, ConnectionStatus::connected);
      session.ping = PingState::reply(12);
      // All cases use the same profile id on the same engine, and `emplace` leaves an existing key
      // alone, so without the clear later cases would still read the first case's session.
      Access::internals(e).clear();
      Access::internals(e).emplace(profile.id, std::move(session));
    });
    const SessionSnapshot& shown = snapshot.sessions.at(0);
    EXPECT_EQ(shown.gateway, c.gateway);
    EXPECT_EQ(shown.ping, PingState::reply(12));
  }
}

TEST_F(EngineSnapshotBuilder, StaleProfilesAscendByTextAndForeignRoutesReadLabelArrowInterface) {
  EngineSnapshot snapshot = snapshotAfter([](TunnelEngine& e) {
    // The sessions go in without configuring their profiles, which is how the test tells the stale
    // list, read from sessions, from the entries, read from the configuration.
    for (const UUID& id : {kF, k0}) {
      InternalProfile profile = C::branchProfile();
      profile.id = id;
      InternalSession session(profile);
      session.staleRemote = true;
      Access::internals(e).emplace(id, std::move(session));
    }
    ExitProfile exit = C::exitProfile(kA);
    e.exitSessions().prepare(exit, false).staleRemote = true;
    KernelRoute foreign;
    foreign.label = "0.0.0.0/1";
    foreign.interface = "tun0";
    Access::foreignFullTunnel(e) = {foreign};
  });
  // The exit's id lands between the two internal ones, so the kinds are sorted together and not
  // listed one after the other.
  EXPECT_EQ(snapshot.staleProfiles, (std::vector<UUID>{k0, kA, kF}));
  EXPECT_EQ(snapshot.foreignFullTunnel, std::vector<std::string>{"0.0.0.0/1 → tun0"});
  EXPECT_TRUE(snapshot.sessions.empty());  // sessions of unconfigured profiles show nothing
}

TEST_F(EngineSnapshotBuilder, APausedSessionShowsItsPause) {
  GatewayPause pause;
  pause.manual = true;
  pause.holder = "ноутбук";
  EngineSnapshot snapshot = snapshotAfter([&](TunnelEngine& e) {
    Access::configuration(e).profiles = {C::officeProfile()};
    InternalSession session(C::officeProfile());
    testlab::reachPhase(session, SessionPhase::paused);
    // A detail of the session's own, there to be replaced: the snapshot must show the pause's text
    // instead.
    session.detail = "своё";
    Access::internals(e).emplace(C::office, std::move(session));
    Access::gatewayPauses(e)[C::office] = pause;
  });
  const SessionSnapshot& shown = snapshot.sessions.at(0);
  EXPECT_EQ(shown.pause, pause);
  // The expected text is worded for the queue's wall time, the same clock the snapshot reads, so
  // the two match as long as that time does not move in between.
  EXPECT_EQ(shown.detail, pause.detailText(queue->wallNow(), TimeZone::local()));
}

TEST_F(EngineSnapshotBuilder, DirectDomainsShowTheirOwnAndTheirSubdomainsAddresses) {
  const DomainName shop = *DomainName::parse("shop.example");
  const DomainName gone = *DomainName::parse("gone.example");
  const TimePoint later = queue->wallNow() + Seconds(600);
  EngineSnapshot snapshot = snapshotAfter([&](TunnelEngine& e) {
    // Five entries make three rows: "SHOP.example" and "shop.example" are one domain shown in
    // lower case at its first place, and "bad domain" is not a valid name and is left out.
    Access::configuration(e).directList.domains = {"SHOP.example", "gone.example", "bad domain",
                                                   "shop.example", "new.example"};
    DomainResolution own;
    // The domain itself has .20, and its subdomain below has .10 and .20. The row expects both
    // addresses once each, in ascending order.
    own.entries[address("192.0.2.20")] = later;
    own.lastStatus = DNSLookup::Status::ok;
    DomainResolution learned;
    learned.entries[address("192.0.2.10")] = later;
    learned.entries[address("192.0.2.20")] = later;
    DomainResolution failed;
    failed.lastStatus = DNSLookup::Status::timeout;
    failed.lastDetail = "нет ответа";
    DirectDomainsTestAccess::resolutions(e.directDomains()) = {{shop, own}, {gone, failed}};
    // The subdomain is tied to its parent by the `shop` stored in it, and its addresses show in
    // the parent's row; it gets no row of its own.
    DirectDomainsTestAccess::subdomains(e.directDomains())
        .emplace(*DomainName::parse("www.shop.example"),
                 DirectSubdomain{shop, learned, queue->wallNow()});
  });
  ASSERT_EQ(snapshot.directDomains.size(), 3u);
  EXPECT_EQ(snapshot.directDomains[0],
            (DomainStatus{"shop.example", {address("192.0.2.10"), address("192.0.2.20")}, {}}));
  EXPECT_EQ(snapshot.directDomains[1], (DomainStatus{"gone.example", {}, "нет ответа"}));
  // A listed domain that has not been resolved yet still gets a row, with no addresses and no
  // detail.
  EXPECT_EQ(snapshot.directDomains[2], (DomainStatus{"new.example", {}, {}}));
}

TEST_F(EngineSnapshotBuilder, PublishStoresTheSnapshotAndTellsTheObserver) {
  std::vector<EngineSnapshot> seen;
  // Set before `bootstrap` starts the engine, as the observer is read on the queue without a lock.
  engine->setSnapshotObserver([&](const EngineSnapshot& snapshot) { seen.push_back(snapshot); });
  bootstrap();
  install();
  ASSERT_FALSE(seen.empty());
  // The snapshot is stored before the observer is told, so the last one seen is also the one a
  // reader gets.
  EXPECT_EQ(seen.back(), engine->publishedSnapshot());
  EXPECT_EQ(engine->publishedSnapshot().sessions.size(), 4u);
}

TEST_F(EngineSnapshotBuilder, TheCheckLogIsShownAsTheWatchdogLogWritesIt) {
  const TimePoint logged = queue->wallNow();
  EngineSnapshot snapshot = snapshotAfter([&](TunnelEngine& e) {
    Access::secrets(e) = C::secrets();
    // The redactions are derived from the secrets set just above; without this step the password
    // would show in the expected signature.
    e.stateStore().updateLogRedactions();
    Access::checkLog(e).admit(C::office, CheckKind::process, false,
                              "openfortivpn вывел office-password", "жёсткий перезапуск", logged,
                              queue->now());
    Access::checkLog(e).admit(C::exitNL, CheckKind::exitDNS, true, "DNS отвечает", "", logged,
                              queue->now());
  });
  // A key is the profile's id, a bar and the check's name. The signature joins result, text and
  // action with bars, so the second entry, which has no action, ends in a bare one.
  const std::map<std::string, CheckLogState> expected{
      {C::office.text() + "|process",
       {"false|openfortivpn вывел [скрыто]|жёсткий перезапуск", logged}},
      {C::exitNL.text() + "|exitDNS", {"true|DNS отвечает|", logged}},
  };
  EXPECT_EQ(snapshot.checkLog, expected);
}

}  // namespace
}  // namespace pelorin::engine_snapshot_builder_test
