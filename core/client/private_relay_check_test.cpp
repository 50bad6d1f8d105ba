/*
 * Tests the two steps separately: hand-built snapshots drive the choice of candidates, and a map
 * of canned answers replaces the system resolver, so no network is needed. The fixed ids let the
 * expected results name the sessions they mean.
 */
#include "core/client/private_relay_check.h"

#include <gtest/gtest.h>

#include <map>

namespace pelorin::private_relay_check_test {
namespace {

using PrivateRelayCheck::Candidate;

const UUID kOffice = *UUID::parse("11111111-1111-4111-8111-111111111111");
const UUID kBranch = *UUID::parse("22222222-2222-4222-8222-222222222222");
const UUID kExit = *UUID::parse("33333333-3333-4333-8333-333333333333");

SessionSnapshot session(UUID id, ProfileKind kind, ConnectionStatus status,
                        std::vector<DomainStatus> domains) {
  SessionSnapshot made;
  made.id = id;
  made.kind = kind;
  made.status = status;
  made.domains = std::move(domains);
  return made;
}

// The address and the absent problem make this a domain that candidates() accepts; rejected shapes
// are spelled out in the test itself.
DomainStatus resolved(std::string name) {
  return DomainStatus{std::move(name), {*IPv4Address::parse("10.1.2.3")}, std::nullopt};
}

TEST(PrivateRelayCheck, CandidatesAreTheFirstResolvedDomainOfEachConnectedInternal) {
  EngineSnapshot snapshot;
  // kOffice skips empty.corp for its missing address and failed.corp for its problem despite an
  // address, then stops at intranet.corp, so mail.corp is not reported. kBranch fails on status
  // and kExit on kind, though both have a usable domain.
  snapshot.sessions = {
      session(kOffice, ProfileKind::internal, ConnectionStatus::connected,
              {DomainStatus{"empty.corp", {}, std::nullopt},
               DomainStatus{"failed.corp", {*IPv4Address::parse("10.0.0.1")}, "timeout"},
               resolved("intranet.corp"), resolved("mail.corp")}),
      session(kBranch, ProfileKind::internal, ConnectionStatus::reconnecting,
              {resolved("branch.corp")}),
      session(kExit, ProfileKind::exit, ConnectionStatus::connected, {resolved("exit.example")}),
  };
  EXPECT_EQ(PrivateRelayCheck::candidates(snapshot),
            (std::vector<Candidate>{{kOffice, "intranet.corp"}}));
}

TEST(PrivateRelayCheck, SuspectsLoseTheirNameWhileThePublicReferenceResolves) {
  const std::vector<Candidate> candidates{{kOffice, "intranet.corp"}, {kBranch, "branch.corp"}};
  struct Case {
    const char* name;
    std::optional<bool> reference;
    std::optional<bool> office;
    std::set<UUID> suspects;
  };
  const Case cases[] = {
      {"relay takes the office's name", true, false, {kOffice}},
      {"no answer for the office counts as lost", true, std::nullopt, {kOffice}},
      {"every name resolves", true, true, {}},
      {"the resolver itself is down", false, false, {}},
      {"the system answers nothing (Linux)", std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // branch.corp resolves in every case, so kBranch must stay out of the result even when kOffice
    // is reported.
    std::map<std::string, std::optional<bool>> answers{
        {PrivateRelayCheck::kReferenceDomain, c.reference},
        {"intranet.corp", c.office},
        {"branch.corp", true}};
    // at() throws for a name not in the map, so an unexpected lookup fails the test.
    EXPECT_EQ(PrivateRelayCheck::suspects(
                  candidates, [&](const std::string& name) { return answers.at(name); }),
              c.suspects);
  }
  EXPECT_TRUE(PrivateRelayCheck::suspects(candidates, nullptr).empty());
}

}  // namespace
}  // namespace pelorin::private_relay_check_test
