// The systemd-resolved DNS manager's whole-state entry: what one `set`
// writes for the difference between the plan and what stands, over the
// fake resolvectl.

#include "platform-linux/resolved/resolved_dns_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform-linux/resolved/resolved_dns_test_rig.h"
#include "testlab/requirements.h"

namespace pelorin::resolved_dns_manager_test {
namespace {

using Lines = std::vector<std::string>;
using Kind = DNSEntryResult::Kind;

const UUID kOffice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID kLab = *UUID::parse("0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
const std::vector<IPv4Address> kExitServers = {IPv4Address::fromOctets(198, 51, 100, 53)};

DomainName name(const std::string& text) {
  return *DomainName::parse(text);
}

SplitDNSEntry entry(const std::string& domain, IPv4Address server, const UUID& owner,
                    const std::string& link) {
  return SplitDNSEntry{name(domain), {server}, ResolverFile::Owner::profile(owner), link};
}

SplitDNSEntry officeEntry(const std::string& domain, std::uint8_t last = 53) {
  return entry(domain, IPv4Address::fromOctets(10, 0, 0, last), kOffice, "ppp0");
}

SplitDNSEntry labEntry(std::uint8_t last = 53) {
  return entry("lab.corp.test", IPv4Address::fromOctets(10, 1, 0, last), kLab, "ppp1");
}

DNSPlan planOf(std::vector<SplitDNSEntry> entries) {
  DNSPlan plan;
  plan.entries = std::move(entries);
  return plan;
}

// eth0 is the physical link (its own servers and domain, answering
// ordinary names); ppp0 and ppp1 are two internal connections' tunnels.
JSONValue links() {
  return JSONValue::parse(R"({
    "links": [
      {"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": ["lan"], "defaultRoute": true,
       "configured": {"dns": ["192.0.2.1"], "domains": ["lan"], "defaultRoute": true}},
      {"index": 8, "name": "ppp0", "dns": [], "domains": [], "defaultRoute": true},
      {"index": 9, "name": "ppp1", "dns": [], "domains": [], "defaultRoute": true},
      {"index": 10, "name": "tun0", "dns": [], "domains": [], "defaultRoute": false}
    ]})");
}

class ResolvedDNSManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_TOOL("python3");
    resolvectl.setState(links());
  }

  // The calls that change something: every resolvectl run but the readings.
  Lines writes() const {
    Lines lines = resolvectl.commandLines();
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("--no-pager"); });
    return lines;
  }
  // The kinds of the report's entries, in order.
  static std::vector<Kind> kinds(const DNSReport& report) {
    std::vector<Kind> kinds;
    for (const DNSEntryResult& result : report.entries) kinds.push_back(result.kind);
    return kinds;
  }

  testlab::FakeSystemTool resolvectl{"resolvectl"};
  testlab::TempDirectory root;
  std::string stateFile = root.file("dns-state.json");
  ResolvedRun daemon{resolvectl, stateFile, {"eth0"}};
};

// From the same written state (two connections' domains, each on its own
// tunnel), each plan makes only the calls its difference needs.
TEST_F(ResolvedDNSManagerTest, EachPlanMakesOnlyTheCallsItsDifferenceNeeds) {
  const std::vector<SplitDNSEntry> base = {officeEntry("a.corp.test"), labEntry()};
  struct Case {
    const char* label;
    std::vector<SplitDNSEntry> plan;
    Lines writes;
    std::vector<Kind> kinds;
    std::vector<DomainName> removed;
  };
  const std::vector<Case> cases = {
      {"a plan equal to what the state file holds", base, {}, {Kind::asWanted, Kind::asWanted}, {}},
      {"one entry's servers changed: only its link",
       {officeEntry("a.corp.test"), labEntry(54)},
       {"dns ppp1 10.1.0.54", "flush-caches"},
       {Kind::asWanted, Kind::rewritten},
       {}},
      {"an entry gone: its link goes back",
       {officeEntry("a.corp.test")},
       {"revert ppp1", "flush-caches"},
       {Kind::asWanted},
       {name("lab.corp.test")}},
      {"a domain added on a link: only that link's domains",
       {officeEntry("a.corp.test"), labEntry(), officeEntry("c.corp.test")},
       {"domain ppp0 ~a.corp.test ~c.corp.test", "flush-caches"},
       {Kind::asWanted, Kind::asWanted, Kind::written},
       {}},
  };
  for (const Case& row : cases) {
    std::filesystem::remove(stateFile);
    resolvectl.setState(links());
    ResolvedRun run(resolvectl, stateFile, {"eth0"});
    const DNSReport first = run.dns->set(planOf(base));
    ASSERT_EQ(kinds(first), (std::vector<Kind>{Kind::written, Kind::written})) << row.label;
    resolvectl.clearInvocations();

    const DNSReport report = run.dns->set(planOf(row.plan));
    EXPECT_EQ(writes(), row.writes) << row.label;
    EXPECT_EQ(kinds(report), row.kinds) << row.label;
    EXPECT_EQ(report.removed, row.removed) << row.label;
    EXPECT_TRUE(report.left.empty()) << row.label;
    EXPECT_EQ(report.unavailableReason, std::nullopt) << row.label;
    EXPECT_EQ(report.exit, DNSExitResult{}) << row.label << ": no exit, nothing recorded";

    resolvectl.clearInvocations();
    run.dns->set(planOf(row.plan));
    EXPECT_EQ(writes(), Lines{}) << row.label << ": set again, nothing is left to change";
  }
}

// A routing domain the physical link carried before is someone else's: a
// direct-list entry for it writes nothing, and taking the entry away
// leaves the link's own list as it was.
TEST_F(ResolvedDNSManagerTest, AnEntryAlreadyOnASharedLinkIsNeverWrittenOverNorTakenAway) {
  const SplitDNSEntry lan{name("lan"),
                          {IPv4Address::fromOctets(192, 0, 2, 1)},
                          ResolverFile::Owner::directList(),
                          "eth0"};
  daemon.dns->set(planOf({lan}));
  EXPECT_EQ(writes(), Lines{});
  EXPECT_TRUE(daemon.store->split("lan")->adopted);

  resolvectl.clearInvocations();
  const DNSReport report = daemon.dns->set(planOf({}));
  EXPECT_EQ(report.removed, std::vector<DomainName>{name("lan")});
  EXPECT_EQ(writes(), Lines{});
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("domains"), Lines{"lan"});
  EXPECT_FALSE(daemon.store->split("lan"));
}

// The exit's scope through one entry: none, prepared while the tunnel has
// no link, applied on it, checked intact, and restored by a plan without it.
TEST_F(ResolvedDNSManagerTest, TheExitScopeGoesFromNoneThroughPreparedAndAppliedBackToNone) {
  DNSPlan plan;
  EXPECT_EQ(daemon.dns->set(plan).exit, DNSExitResult{});
  EXPECT_EQ(writes(), Lines{}) << "nothing recorded, nothing to restore";
  EXPECT_FALSE(daemon.dns->exitScopeApplied());
  EXPECT_TRUE(daemon.dns->scopesExit());
  EXPECT_EQ(daemon.dns->serviceDNS(), nullptr) << "no service's own servers change here";

  plan.exitScope = DNSExitScope{kExitServers, std::nullopt};
  resolvectl.clearInvocations();
  DNSExitResult exit = daemon.dns->set(plan).exit;
  EXPECT_EQ(exit.kind, DNSExitResult::Kind::prepared);
  EXPECT_EQ(exit.lines.size(), 1u);
  EXPECT_EQ(writes(), (Lines{"default-route eth0 no", "flush-caches"}));
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("defaultRoute"), false);

  plan.exitScope->link = "tun0";
  resolvectl.clearInvocations();
  exit = daemon.dns->set(plan).exit;
  EXPECT_EQ(exit.kind, DNSExitResult::Kind::applied);
  EXPECT_EQ(exit.warning, std::nullopt);
  ASSERT_EQ(exit.lines.size(), 1u);
  Lines written = writes();
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (Lines{"default-route tun0 yes", "dns tun0 198.51.100.53", "domain tun0 ~.",
                            "flush-caches"}))
      << "the physical link is off already";
  EXPECT_TRUE(daemon.dns->exitScopeApplied());

  resolvectl.clearInvocations();
  DNSSetOptions check;
  check.checkExitScope = true;
  exit = daemon.dns->set(plan, check).exit;
  EXPECT_EQ(exit.kind, DNSExitResult::Kind::applied);
  EXPECT_EQ(exit.warning, std::nullopt);
  EXPECT_TRUE(exit.lines.empty());
  EXPECT_EQ(writes(), Lines{}) << "a check that finds the scope intact writes nothing";

  // Something else drops the catch-all domain: the check names it and the
  // scope is written again.
  JSONValue state = resolvectl.state();
  for (auto& link : state["links"])
    if (link.at("name") == "tun0") link["domains"] = JSONValue::array();
  resolvectl.setState(state);
  resolvectl.clearInvocations();
  exit = daemon.dns->set(plan, check).exit;
  EXPECT_TRUE(exit.warning.has_value());
  EXPECT_EQ(writes(), (Lines{"domain tun0 ~.", "flush-caches"}));

  plan.exitScope.reset();
  resolvectl.clearInvocations();
  exit = daemon.dns->set(plan).exit;
  EXPECT_EQ(exit.kind, DNSExitResult::Kind::restored);
  EXPECT_EQ(writes(), (Lines{"revert tun0", "default-route eth0 yes", "flush-caches"}));
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("defaultRoute"), true);
  EXPECT_FALSE(daemon.dns->exitScopeApplied());
  EXPECT_FALSE(std::filesystem::exists(stateFile));
}

// While systemd-resolved cannot serve, nothing is written, the report says
// why, and an entry nobody wants stays until removal is asked for anyway.
TEST_F(ResolvedDNSManagerTest, WhileResolvedCannotServeNothingIsWrittenAndRemovalWaitsToBeAsked) {
  daemon.dns->set(planOf({officeEntry("a.corp.test")}));
  ASSERT_TRUE(daemon.store->split("a.corp.test"));
  // Applications bypass resolved: resolv.conf names another server.
  ResolvedRun bypassed(resolvectl, stateFile, {"eth0"});
  LinuxTools tools;
  tools.resolvectl = resolvectl.path();
  auto stack = std::make_shared<DNSStackProbe>(std::make_shared<PosixCommandRunner>(), tools, [] {
    return std::optional<std::string>("nameserver 192.0.2.1\n");
  });
  auto split =
      std::make_shared<ResolvedSplitDNS>(bypassed.client, bypassed.store, stack, bypassed.logger());
  ResolvedDNSManager manager(split, bypassed.exitDNS);
  resolvectl.clearInvocations();
  DNSReport report = manager.set(planOf({officeEntry("b.corp.test")}));
  EXPECT_TRUE(report.unavailableReason.has_value());
  EXPECT_TRUE(report.entries.empty());
  EXPECT_EQ(report.left, std::vector<DomainName>{name("a.corp.test")});
  EXPECT_EQ(writes(), Lines{});

  DNSSetOptions anyway;
  anyway.removeWhileUnavailable = true;
  report = manager.set(planOf({}), anyway);
  EXPECT_EQ(report.removed, std::vector<DomainName>{name("a.corp.test")});
  EXPECT_TRUE(report.left.empty());
  EXPECT_EQ(writes(), (Lines{"revert ppp0", "flush-caches"}));
}

}  // namespace
}  // namespace pelorin::resolved_dns_manager_test
