/*
 * Checks the DNS plan for whole inputs, mostly through a table that pairs an input with the
 * entries and exit scope it must give. The helpers build a complete session, exit and direct list;
 * a table row then switches off one condition or combines several inputs. Two separate tests cover
 * the grouping by link and a domain repeated within one list.
 */
#include "core/routing/dns_planner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::dns_planner_test {
namespace {

const UUID kOffice = *UUID::parse("0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
const UUID kLab = *UUID::parse("5A1C7E2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D");

IPv4Address ip(std::string_view text) {
  // The optional is dereferenced unchecked, here and in the helpers below, so the literals passed
  // in have to be valid.
  return *IPv4Address::parse(text);
}
DomainName domain(std::string_view text) {
  return *DomainName::parse(std::string(text));
}
std::vector<DomainName> domains(std::initializer_list<std::string_view> texts) {
  std::vector<DomainName> names;
  for (std::string_view text : texts) names.push_back(domain(text));
  return names;
}

DNSSessionInput office() {
  // corp.example is also in lab() and directList(), so combining them puts the same domain in
  // contention.
  return {kOffice, domains({"corp.example", "mail.example"}), ip("10.8.0.53"), "ppp0", true};
}
DNSSessionInput lab() {
  return {kLab, domains({"lab.example", "corp.example"}), ip("10.9.0.53"), "ppp1", true};
}
DNSExitInput exitIn(std::optional<ExitDNSMode> mode, std::optional<std::string> link = "wg-exit") {
  // The two leading flags are running and systemApplied: by default the exit meets both conditions
  // for a scope, and a case that needs otherwise clears one.
  return {true, true, mode, {ip("198.51.100.53"), ip("198.51.100.54")}, std::move(link)};
}
DNSDirectInput directList() {
  return {domains({"bank.example", "corp.example"}), {ip("192.168.1.1")}, "eth0"};
}

// The expected entry for a session's domain; the server and link are passed in, so a domain
// planned for the wrong session shows up as a difference.
SplitDNSEntry profileEntry(const UUID& id, std::string_view name, std::string_view server,
                           std::string link) {
  return {domain(name), {ip(server)}, ResolverFile::Owner::profile(id), std::move(link)};
}
SplitDNSEntry directEntry(std::string_view name) {
  return {domain(name), {ip("192.168.1.1")}, ResolverFile::Owner::directList(), "eth0"};
}

struct Case {
  std::string name;
  DNSPlanInput input;
  std::vector<SplitDNSEntry> entries;
  std::optional<DNSExitScope> scope;
};

class DNSPlannerTable : public ::testing::TestWithParam<Case> {};

TEST_P(DNSPlannerTable, PlansTheWholeState) {
  const DNSPlan plan = DNSPlanner::plan(GetParam().input);
  // Entries are compared as an ordered list, so a change in planning order fails even when the
  // same domains are planned.
  EXPECT_EQ(plan.entries, GetParam().entries);
  EXPECT_EQ(plan.exitScope, GetParam().scope);
}

std::vector<Case> cases() {
  // Each variant below differs from a complete input in a single field, so an empty result can be
  // put down to that field.
  DNSSessionInput noTunnel = office();
  noTunnel.link.reset();
  DNSSessionInput routesDown = office();
  routesDown.routesActive = false;
  DNSSessionInput noServer = office();
  noServer.server.reset();
  DNSExitInput failed = exitIn(ExitDNSMode::direct);
  failed.running = false;
  DNSExitInput notApplied = exitIn(ExitDNSMode::direct);
  notApplied.systemApplied = false;
  DNSDirectInput noServers = directList();
  noServers.servers.clear();
  DNSDirectInput noPhysical = directList();
  noPhysical.link.reset();
  // Both scopes keep the exit's own link; relay mode changes only the servers, to 127.0.0.1.
  const DNSExitScope ownScope{{ip("198.51.100.53"), ip("198.51.100.54")}, "wg-exit"};
  const DNSExitScope relayScope{{ip("127.0.0.1")}, "wg-exit"};
  // In the rows that expect no entries from a session, the exit and the direct list are empty too,
  // so nothing else could add any. Where the profile and the direct list both name corp.example,
  // the session's entry stays and only bank.example comes from the list. The rows without physical
  // servers or link still expect the exit's scope, which does not depend on the physical network.
  return {
      {"CorporateDomainsOnTheGatewaysLink",
       {{office()}, std::nullopt, directList()},
       {profileEntry(kOffice, "corp.example", "10.8.0.53", "ppp0"),
        profileEntry(kOffice, "mail.example", "10.8.0.53", "ppp0")},
       std::nullopt},
      {"NoEntriesWithoutTunnel", {{noTunnel}, std::nullopt, {}}, {}, std::nullopt},
      {"NoEntriesWhileRoutesAreDown", {{routesDown}, std::nullopt, {}}, {}, std::nullopt},
      {"NoEntriesWithoutServer", {{noServer}, std::nullopt, {}}, {}, std::nullopt},
      {"TwoProfilesSharingADomainTheFirstWins",
       {{office(), lab()}, std::nullopt, {}},
       {profileEntry(kOffice, "corp.example", "10.8.0.53", "ppp0"),
        profileEntry(kOffice, "mail.example", "10.8.0.53", "ppp0"),
        profileEntry(kLab, "lab.example", "10.9.0.53", "ppp1")},
       std::nullopt},
      {"DirectDomainsOnThePhysicalLinkWithDirectDNS",
       {{}, exitIn(ExitDNSMode::direct), directList()},
       {directEntry("bank.example"), directEntry("corp.example")},
       ownScope},
      {"AProfilesDomainGoesBeforeTheDirectList",
       {{office()}, exitIn(ExitDNSMode::direct), directList()},
       {profileEntry(kOffice, "corp.example", "10.8.0.53", "ppp0"),
        profileEntry(kOffice, "mail.example", "10.8.0.53", "ppp0"), directEntry("bank.example")},
       ownScope},
      {"RelayAnswersTheDirectListAndTakesTheScope",
       {{}, exitIn(ExitDNSMode::relay), directList()},
       {},
       relayScope},
      {"ScopePreparedBeforeTheTunnelExists",
       {{}, exitIn(ExitDNSMode::relay, std::nullopt), {}},
       {},
       DNSExitScope{{ip("127.0.0.1")}, std::nullopt}},
      {"ExitBeforeItsModeTakesItsOwnServers",
       {{}, exitIn(std::nullopt), directList()},
       {},
       ownScope},
      {"FailedExitWantsNothing", {{}, failed, directList()}, {}, std::nullopt},
      {"ExitBeforeItsSettingsWantsNothing", {{}, notApplied, directList()}, {}, std::nullopt},
      {"NoDirectEntriesWithoutPhysicalServers",
       {{}, exitIn(ExitDNSMode::direct), noServers},
       {},
       ownScope},
      {"NoDirectEntriesWithoutPhysicalNetwork",
       {{}, exitIn(ExitDNSMode::direct), noPhysical},
       {},
       ownScope},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, DNSPlannerTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DNSPlanner, GroupsTheEntriesByLink) {
  const DNSPlan plan =
      DNSPlanner::plan({{office(), lab()}, exitIn(ExitDNSMode::direct), directList()});
  // Six domains go in and four entries come out: corp.example stays with ppp0 and is dropped from
  // the lab and from the direct list. The four entries then form three links, in the order in
  // which each link first appears.
  const std::vector<DNSLinkPlan> expected{
      {"ppp0", {ip("10.8.0.53")}, domains({"corp.example", "mail.example"})},
      {"ppp1", {ip("10.9.0.53")}, domains({"lab.example"})},
      {"eth0", {ip("192.168.1.1")}, domains({"bank.example"})},
  };
  EXPECT_EQ(plan.links(), expected);
}

TEST(DNSPlanner, ARepeatedDomainIsPlannedOnce) {
  DNSDirectInput direct = directList();
  // Here the duplicate sits within a single list, where the rule that the first entry wins must
  // hold as well.
  direct.domains = domains({"bank.example", "bank.example"});
  const DNSPlan plan = DNSPlanner::plan({{}, exitIn(ExitDNSMode::direct), direct});
  EXPECT_EQ(plan.entries, std::vector<SplitDNSEntry>{directEntry("bank.example")});
}

}  // namespace
}  // namespace pelorin::dns_planner_test
