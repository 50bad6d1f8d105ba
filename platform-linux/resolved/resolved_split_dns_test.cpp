#include "platform-linux/resolved/resolved_split_dns.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text/l10n.h"
#include "platform-linux/resolved/resolved_dns_test_rig.h"
#include "testlab/requirements.h"

namespace pelorin::resolved_split_dns_test {
namespace {

using Lines = std::vector<std::string>;

const UUID kProfile = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const IPv4Address kCorpDNS = IPv4Address::fromOctets(10, 0, 0, 53);

SplitDNSEntry entry(const std::string& domain, std::optional<std::string> link,
                    ResolverFile::Owner owner = ResolverFile::Owner::profile(kProfile)) {
  return SplitDNSEntry{*DomainName::parse(domain), {kCorpDNS}, owner, std::move(link)};
}

DomainName name(const std::string& text) {
  return *DomainName::parse(text);
}

JSONValue links() {
  // Lines wrap at 36 characters, as resolvectl's output can: the second
  // domain of a link comes on a continuation line.
  return JSONValue::parse(R"({
    "wrap": 36,
    "links": [
      {"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": ["lan"], "defaultRoute": true},
      {"index": 8, "name": "ppp0", "dns": [], "domains": []}
    ]})");
}

class ResolvedSplitDNSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_TOOL("python3");
    resolvectl.setState(links());
  }

  testlab::FakeSystemTool resolvectl{"resolvectl"};
  testlab::TempDirectory root;
  std::string stateFile = root.file("dns-state.json");
  ResolvedRun daemon{resolvectl, stateFile, {"eth0"}};
};

TEST_F(ResolvedSplitDNSTest, AProfilesDomainsOwnItsTunnelLink) {
  const JSONValue before = linkOf(resolvectl, "ppp0");
  EXPECT_EQ(daemon.splitDNS->apply(entry("b.corp.test", "ppp0")), std::nullopt);
  EXPECT_EQ(resolvectl.commandLines(),
            (Lines{"--no-pager dns", "--no-pager status", "domain ppp0 ~b.corp.test",
                   "default-route ppp0 no", "dns ppp0 10.0.0.53", "flush-caches"}));
  resolvectl.clearInvocations();
  EXPECT_EQ(daemon.splitDNS->apply(entry("a.corp.test", "ppp0")), std::nullopt);
  EXPECT_EQ(resolvectl.commandLines(),
            (Lines{"domain ppp0 ~a.corp.test ~b.corp.test", "flush-caches"}))
      << "what the first entry set is known without reading it back";
  EXPECT_EQ(fileMode(stateFile), 0600u);

  const SplitDNSState state = daemon.splitDNS->state(name("a.corp.test"));
  EXPECT_EQ(state, SplitDNSState::ours(ResolverFile::Owner::profile(kProfile), {kCorpDNS}));
  EXPECT_TRUE(daemon.splitDNS->isApplied(entry("a.corp.test", "ppp0"), state));
  EXPECT_EQ(daemon.splitDNS->entries(),
            (std::vector<DomainName>{name("a.corp.test"), name("b.corp.test")}));

  resolvectl.clearInvocations();
  daemon.splitDNS->remove(name("b.corp.test"));
  daemon.splitDNS->remove(name("a.corp.test"));
  EXPECT_EQ(resolvectl.commandLines(),
            (Lines{"domain ppp0 ~a.corp.test", "flush-caches", "revert ppp0", "flush-caches"}));
  EXPECT_FALSE(std::filesystem::exists(stateFile));
  // Nobody configures the tunnel for resolved: revert leaves it with no
  // servers, no domains and no flag set, which resolved derives as off.
  EXPECT_EQ(linkOf(resolvectl, "ppp0"), before);
  EXPECT_EQ(resolvectl.defaultRoute("ppp0"), false);
}

// A physical link whose flag nobody set (systemd-networkd, ifupdown or the
// user configures it; only NetworkManager sets the flag itself) has it
// derived: a routing-only domain would turn it off, and with it the
// computer's DNS where it is the only default route. The flag is written
// on first, so the link keeps its default route; a link whose flag is off
// already gets none.
TEST(ResolvedSplitDNSDefaultRoute, ADirectDomainLeavesALinkTheDefaultRouteItHad) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::FakeSystemTool resolvectl{"resolvectl"};
  resolvectl.setState(JSONValue::parse(R"({"links": [
      {"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": ["lan"]},
      {"index": 3, "name": "eth1", "dns": ["198.51.100.1"], "domains": ["~other.test"]}]})"));
  const JSONValue eth0 = linkOf(resolvectl, "eth0");
  const JSONValue eth1 = linkOf(resolvectl, "eth1");
  ASSERT_EQ(resolvectl.defaultRoute("eth0"), true);
  testlab::TempDirectory root;
  ResolvedRun daemon{resolvectl, root.file("dns-state.json"), {"eth0", "eth1"}};
  const auto direct = ResolverFile::Owner::directList();

  EXPECT_EQ(daemon.splitDNS->apply(entry("direct.test", "eth0", direct)), std::nullopt);
  EXPECT_EQ(resolvectl.commandLines(),
            (Lines{"--no-pager dns", "--no-pager status", "default-route eth0 yes",
                   "domain eth0 lan ~direct.test", "flush-caches", "--no-pager status"}))
      << "the flag goes first, and what resolved made of it is read back";
  EXPECT_EQ(resolvectl.defaultRoute("eth0"), true);
  EXPECT_EQ(resolvectl.reading({"query", "example.org"}).find("No appropriate name servers"),
            std::string::npos)
      << "ordinary names still have a way";
  EXPECT_EQ(daemon.client->snapshot()->defaultRoute.at("eth0"), true);

  resolvectl.clearInvocations();
  EXPECT_EQ(daemon.splitDNS->apply(entry("direct.test", "eth1", direct)), std::nullopt);
  EXPECT_EQ(resolvectl.commandLines(),
            (Lines{"--no-pager status", "domain eth0 lan", "flush-caches", "--no-pager status",
                   "domain eth1 ~other.test ~direct.test", "flush-caches", "--no-pager status"}))
      << "the domain moves; eth1's flag was off already";
  EXPECT_EQ(resolvectl.defaultRoute("eth1"), false);
  daemon.splitDNS->remove(name("direct.test"));

  // Each link as it was: its servers and domains, and its flag reading as
  // before; eth0's, derived before, is set now, to the value it had.
  EXPECT_EQ(linkOf(resolvectl, "eth1"), eth1);
  JSONValue eth0After = linkOf(resolvectl, "eth0");
  EXPECT_EQ(eth0After["defaultRoute"], true);
  eth0After.erase("defaultRoute");
  EXPECT_EQ(eth0After, eth0);
}

// resolved's view after the writes is read back: where the link lost its
// default route all the same (here the flag's write was taken and did
// nothing), the domain is taken off again and the entry reports why.
TEST(ResolvedSplitDNSDefaultRoute, ALinkThatLostItsDefaultRouteAllTheSameGetsItsListBack) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::FakeSystemTool resolvectl{"resolvectl"};
  resolvectl.setState(JSONValue::parse(
      R"({"links": [{"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": []}]})"));
  resolvectl.answer({"default-route"}, 0, "", "", 1);
  testlab::TempDirectory root;
  ResolvedRun daemon{resolvectl, root.file("dns-state.json"), {"eth0"}};
  const auto direct = ResolverFile::Owner::directList();
  EXPECT_EQ(daemon.splitDNS->apply(entry("direct.test", "eth0", direct)),
            tr("systemd-resolved снял с %@ маршрут имён по умолчанию, когда к нему добавился "
               "домен %@: домен снят, DNS компьютера остался прежним",
               "eth0", "direct.test"));
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("domains"), Lines{});
  EXPECT_EQ(resolvectl.defaultRoute("eth0"), true);
  EXPECT_FALSE(daemon.store->split("direct.test")) << "nothing of it is left to undo";
  EXPECT_EQ(daemon.splitDNS->state(name("direct.test")), SplitDNSState::absent());

  EXPECT_EQ(daemon.splitDNS->apply(entry("direct.test", "eth0", direct)), std::nullopt)
      << "the next pass writes it as it should";
  EXPECT_EQ(resolvectl.defaultRoute("eth0"), true);
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("domains"), Lines{"~direct.test"});
}

TEST_F(ResolvedSplitDNSTest, ADirectDomainOnlyAddsItsRoutingDomainToASharedLink) {
  const auto direct = ResolverFile::Owner::directList();
  EXPECT_EQ(daemon.splitDNS->apply(entry("direct.example", "eth0", direct)), std::nullopt);
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("domains"), (Lines{"lan", "~direct.example"}));
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("dns"), Lines{"192.0.2.1"}) << "its servers stay";
  EXPECT_EQ(daemon.splitDNS->apply(entry("lan", "eth0", direct)), std::nullopt);
  EXPECT_TRUE(daemon.store->split("lan")->adopted) << "the link carried it already";

  // Something else changes the link's list after our snapshot was cached.
  daemon.splitDNS->state(name("direct.example"));
  JSONValue state = resolvectl.state();
  state["links"][0]["domains"].push_back("vpn.other");
  resolvectl.setState(state);
  daemon.splitDNS->remove(name("direct.example"));
  daemon.splitDNS->remove(name("lan"));
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("domains"), (Lines{"lan", "vpn.other"}))
      << "the list is read fresh before it is written; the adopted domain stays";
  EXPECT_FALSE(std::filesystem::exists(stateFile));
}

TEST_F(ResolvedSplitDNSTest, WithoutAFreshListASharedRemovalWaits) {
  const auto direct = ResolverFile::Owner::directList();
  daemon.splitDNS->apply(entry("direct.example", "eth0", direct));
  resolvectl.answer({"--no-pager", "status"}, 1, "",
                    "Failed to get global data: Connection refused", 1);
  resolvectl.clearInvocations();
  daemon.splitDNS->remove(name("direct.example"));
  EXPECT_EQ(resolvectl.commandLines(), Lines{"--no-pager status"}) << "nothing written";
  ASSERT_FALSE(daemon.log.empty());
  EXPECT_EQ(daemon.log.back().rfind("systemd-resolved: домен direct.example на eth0 не снят (", 0),
            0u)
      << daemon.log.back();
  EXPECT_TRUE(daemon.store->split("direct.example"));
  daemon.splitDNS->remove(name("direct.example"));
  EXPECT_FALSE(daemon.store->split("direct.example"));
  EXPECT_EQ(linkOf(resolvectl, "eth0").at("domains"), Lines{"lan"});
}

TEST_F(ResolvedSplitDNSTest, ParkedEntriesLiveInMemoryOnly) {
  const auto parked = entry("wait.corp.test", std::nullopt);
  EXPECT_EQ(daemon.splitDNS->apply(parked), std::nullopt);
  const auto state = daemon.splitDNS->state(name("wait.corp.test"));
  EXPECT_EQ(state, SplitDNSState::ours(parked.owner, parked.nameservers));
  EXPECT_TRUE(daemon.splitDNS->isApplied(parked, state));
  EXPECT_EQ(daemon.splitDNS->entries(), std::vector<DomainName>{name("wait.corp.test")});
  EXPECT_FALSE(std::filesystem::exists(stateFile));
  daemon.splitDNS->remove(name("wait.corp.test"));
  EXPECT_EQ(daemon.splitDNS->state(name("wait.corp.test")), SplitDNSState::absent());
  EXPECT_TRUE(daemon.splitDNS->entries().empty());
}

TEST_F(ResolvedSplitDNSTest, ADomainGoneFromResolvedIsAbsentAndItsRecordDropped) {
  daemon.splitDNS->apply(entry("a.corp.test", "ppp0"));
  JSONValue state = resolvectl.state();
  state["links"][1]["domains"] = JSONValue::array();
  resolvectl.setState(state);
  daemon.splitDNS->prepare();
  EXPECT_EQ(daemon.splitDNS->state(name("a.corp.test")), SplitDNSState::absent());
  EXPECT_TRUE(daemon.splitDNS->entries().empty());
  EXPECT_FALSE(daemon.store->split("a.corp.test"));
  EXPECT_EQ(daemon.splitDNS->location(name("a.corp.test")), "systemd-resolved ~a.corp.test");
}

TEST_F(ResolvedSplitDNSTest, AFailedRevertKeepsTheRecordUnlessTheLinkIsGone) {
  daemon.splitDNS->apply(entry("a.corp.test", "ppp0"));
  resolvectl.answer({"revert"}, 1, "", "Access denied", 1);
  daemon.splitDNS->remove(name("a.corp.test"));
  EXPECT_TRUE(daemon.store->split("a.corp.test"));
  resolvectl.answer({"revert"}, 1, "", "Failed to resolve interface \"ppp0\": No such device", 1);
  daemon.splitDNS->remove(name("a.corp.test"));
  EXPECT_FALSE(daemon.store->split("a.corp.test"));
}

// A run that stops after any of the first domain's writes (killed, or the
// next write refused) leaves what the next run's recovery undoes: the
// entries it lists, each removed, give the tunnel link back as it was.
TEST_F(ResolvedSplitDNSTest, ARunStoppedBetweenAnOwnedDomainsWritesIsUndoneByTheNextRun) {
  const JSONValue before = linkOf(resolvectl, "ppp0");
  for (const std::vector<std::string>& stopsBefore : std::vector<std::vector<std::string>>{
           {"domain", "ppp0"}, {"default-route", "ppp0"}, {"dns", "ppp0"}, {"flush-caches"}}) {
    SCOPED_TRACE("stops before " + stopsBefore.front());
    resolvectl.setState(links());
    resolvectl.clearAnswers();
    resolvectl.answer(stopsBefore, 1, "", "Connection timed out", 1);
    {
      ResolvedRun crashed{resolvectl, stateFile, {"eth0"}};
      crashed.splitDNS->apply(entry("a.corp.test", "ppp0"));
      ASSERT_TRUE(crashed.store->split("a.corp.test")) << "recorded before the first write";
    }
    ResolvedRun next{resolvectl, stateFile, {"eth0"}};
    for (const DomainName& domain : next.splitDNS->entries()) next.splitDNS->remove(domain);
    EXPECT_EQ(linkOf(resolvectl, "ppp0"), before);
    EXPECT_FALSE(std::filesystem::exists(stateFile));
  }
}

TEST_F(ResolvedSplitDNSTest, UnusableResolvedRefusesWithTheReason) {
  testlab::FakeSystemTool broken("resolvectl");
  broken.setState(JSONValue::parse(R"({"running": false, "links": []})"));
  ResolvedRun other(broken, root.file("other.json"), {});
  EXPECT_EQ(other.splitDNS->apply(entry("a.corp.test", "ppp0")),
            other.splitDNS->unavailableReason());
  // The reason, shown on the connection that asks for domains, tells how
  // to get systemd-resolved (Debian's desktop does not install it).
  EXPECT_EQ(other.splitDNS->unavailableReason(),
            "Для доменов профиля нужен systemd-resolved: он не установлен или не запущен. "
            "Установите его командой sudo apt install systemd-resolved. IP-правила работают.");
}

}  // namespace
}  // namespace pelorin::resolved_split_dns_test
