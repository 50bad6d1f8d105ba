/*
 * Checks the ledger's text form from both sides: sample files must decode to hand-built ledgers
 * and encode back to the same bytes, and ledgers built in code must survive a round trip. Further
 * tests show that the optional members can be taken out without changing the rest of the text,
 * that damaged texts throw, that unknown members do no harm, and that routes sort in the
 * documented order. A change to the text form therefore shows up here as a byte difference, not
 * only as a failed read.
 */
#include "core/store/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/json_errors.h"
#include "core/json/json_text.h"
#include "testlab/test_files.h"

namespace pelorin::ledger_test {
namespace {

RouteSpec route(const char* destination, RouteSpec::Target target) {
  return RouteSpec{*IPv4Network::parse(destination), std::move(target)};
}

// Encoding back alone could miss a misreading that the writing side undoes, so the text is
// compared with a hand-built ledger first and then with its own re-encoding, byte for byte.
TEST(Ledger, TheTwoLinkExampleReadsAndWritesBackTheSameBytes) {
  const std::string text = testlab::readWholeFile("testdata/ledger_two_links.json");
  // Stops on an empty text, which would otherwise show up only as an exception from the parser.
  ASSERT_FALSE(text.empty());
  Ledger ledger = Ledger::decode(text);
  Ledger expected;
  expected.ipv6Backup = {{"eth0", IPv6Setting::automatic()}, {"wlan0", IPv6Setting::off()}};
  expected.processes = {4242};
  expected.routes = {route("0.0.0.0/1", RouteSpec::Target::reject()),
                     route("1.2.3.4", RouteSpec::Target::gateway(*IPv4Address::parse("10.0.0.1")))};
  EXPECT_EQ(ledger, expected);
  EXPECT_EQ(ledger.encode(), text);
}

// What the ledger knows of its children goes into a member of its own:
// the text reads and writes back the same bytes, still lists every child
// in "processes", and without that member is exactly what a build before
// it wrote for the same routes, settings and processes, so that such a
// build (which ignores members it does not know) reads it as its own and
// ends those processes by their programs' names. A ledger without
// children is written as before.
TEST(Ledger, ChildrenGoBesideTheFiveKeysThatEarlierBuildsRead) {
  const std::string text = testlab::readWholeFile("testdata/ledger_children.json");
  ASSERT_FALSE(text.empty());
  const Ledger ledger = Ledger::decode(text);
  Ledger expected;
  expected.ipv6Backup = {{"eth0", IPv6Setting::automatic()}};
  expected.processes = {4242, 4343};
  // One child has a start and the other none, so both forms of an entry go through reading and
  // writing.
  expected.children = {{4242, LedgerChild{"openfortivpn", 5242}},
                       {4343, LedgerChild{"wireguard-go", std::nullopt}}};
  expected.routes = {route("0.0.0.0/1", RouteSpec::Target::reject())};
  EXPECT_EQ(ledger, expected);
  EXPECT_EQ(ledger.encode(), text);

  // Taking the member out of the parsed text and writing the rest must give what encode gives for
  // the same ledger without children. That shows the member to be the only difference between the
  // two texts.
  JSONValue earlier = parseJSON(text);
  earlier.erase("children");
  Ledger withoutChildren = expected;
  withoutChildren.children.clear();
  EXPECT_EQ(writeCompactJSON(earlier), withoutChildren.encode());
  // With no child the key is absent altogether, not present with an empty object.
  EXPECT_EQ(withoutChildren.encode().find("children"), std::string::npos);
  EXPECT_EQ(Ledger::decode(withoutChildren.encode()), withoutChildren);
}

// What a link's IPv6 held beside its backup goes into a member of its own,
// as the children do: the text reads and writes back the same bytes, and
// without that member is what a build before it wrote, which ignores it
// and puts back the switch alone.
TEST(Ledger, AnIPv6SetUpGoesBesideItsBackupInAMemberOfItsOwn) {
  const std::string text = testlab::readWholeFile("testdata/ledger_ipv6_set_up.json");
  ASSERT_FALSE(text.empty());
  const Ledger ledger = Ledger::decode(text);
  IPv6LinkSetUp setUp;
  // This address has neither times nor flags, while the next has two times 1800 seconds apart and
  // one flag, so absent and present values are both read.
  IPv6KeptAddress fixed{"2001:db8:1::2", 64, std::nullopt, std::nullopt, {}};
  IPv6KeptAddress lease{"2001:db8:9::5",
                        128,
                        fromSecondsSince1970(1800003599),
                        fromSecondsSince1970(1800001799),
                        {"nodad"}};
  setUp.addresses = {fixed, lease};
  IPv6KeptRoute gateway;
  // Only destination and gateway are set, so the other fields keep the defaults of IPv6KeptRoute,
  // and the file must decode to those same values.
  gateway.destination = "default";
  gateway.gateway = "2001:db8:1::1";
  IPv6KeptRoute sourced;
  // This route fills in the further fields as well, among them an expiry time that has to pass
  // through the ledger's date form just as the address times do.
  sourced.destination = "2001:db8:60::/48";
  sourced.gateway = "2001:db8:1::1";
  sourced.table = 100;
  sourced.metric = 9;
  sourced.preference = "high";
  sourced.source = "2001:db8:1::2";
  sourced.mtu = 1400;
  sourced.onLink = true;
  sourced.expiresAt = fromSecondsSince1970(1800000600);
  setUp.routes = {gateway, sourced};
  // These addresses are held apart from setUp.addresses; mixing up the two lists while reading
  // would break the equality below.
  setUp.fromRouterAdvertisements = {
      {"2001:db8:a:0:589f:58ff:fe96:6a54", 64, std::nullopt, std::nullopt, {}}};
  Ledger expected;
  expected.ipv6Backup = {{"eth0", IPv6Setting::automatic()}};
  expected.ipv6SetUp = {{"eth0", setUp}};
  EXPECT_EQ(ledger, expected);
  EXPECT_EQ(ledger.encode(), text);
  EXPECT_FALSE(ledger.isEmpty());

  JSONValue earlier = parseJSON(text);
  // The same comparison as for children: without this member the text must equal that of a ledger
  // whose set-up map is empty, and that text must still decode.
  earlier.erase("ipv6SetUp");
  Ledger withoutSetUp = expected;
  withoutSetUp.ipv6SetUp.clear();
  EXPECT_EQ(writeCompactJSON(earlier), withoutSetUp.encode());
  EXPECT_EQ(Ledger::decode(withoutSetUp.encode()), withoutSetUp);
}

TEST(Ledger, EveryFieldSurvivesARoundTrip) {
  Ledger ledger;
  ledger.routes = {route("10.0.0.0/8", RouteSpec::Target::interface("ppp0"))};
  // The empty list for "USB LAN" stands for DHCP and has to come back as an entry with an empty
  // list, not vanish.
  ledger.dnsBackup = {{"Wi-Fi", {"192.0.2.1", "2001:db8::1"}}, {"USB LAN", {}}};
  // The manual setting appears both with and without a router, since the router is optional.
  ledger.ipv6Backup = {{"Wi-Fi", IPv6Setting::manual("fd00::5", 48, std::nullopt)},
                       {"Thunderbolt", IPv6Setting::manual("fd00::6", 64, "fd00::1")},
                       {"USB LAN", IPv6Setting::linkLocal()}};
  ledger.proxyBypassBackup = {{"Wi-Fi", {"*.local", "169.254/16"}}};
  // Both ends of the permitted range of process ids; their outer neighbours 1 and 4194305 are
  // refused among the damaged texts below.
  ledger.processes = {2, 4194304};
  EXPECT_FALSE(ledger.isEmpty());
  EXPECT_EQ(Ledger::decode(ledger.encode()), ledger);
  // A manual setting without a router carries no "router" key.
  EXPECT_NE(ledger.encode().find(R"("manual":{"address":"fd00::5","prefixLength":48})"),
            std::string::npos);
}

TEST(Ledger, TheEmptyLedgerHasAllFiveKeys) {
  EXPECT_TRUE(Ledger{}.isEmpty());
  // Members come out sorted by name, not in the order encode sets them: routes is set first and
  // written last. The two optional members are absent.
  EXPECT_EQ(
      Ledger{}.encode(),
      R"({"dnsBackup":{},"ipv6Backup":{},"processes":[],"proxyBypassBackup":{},"routes":[]})");
}

TEST(Ledger, DamagedTextsAreRefusedAsAWhole) {
  // Four of the five required members, without braces; processes is left out so that a case can
  // add its own, good or bad.
  const std::string valid = R"("dnsBackup":{},"ipv6Backup":{},"proxyBypassBackup":{},"routes":[])";
  struct Case {
    const char* label;
    std::string text;
  };
  // A new row should break one rule and keep the rest valid, since any exception counts as a pass
  // and a slip elsewhere in the text would hide a lost check. The child rows therefore list 42 in
  // processes, except the one about a child that is not listed. Child key "1" already fails the
  // range check, which comes before the lookup. Several limits are tried one step past their end:
  // 4194305 for a process id, 33 and 129 for prefixes, 256 for a protocol and 4294967296, which is
  // 2^32, for a table.
  const std::vector<Case> cases = {
      {"process 0 (the caller's process group)", "{" + valid + R"(,"processes":[0]})"},
      {"process -1 (every process)", "{" + valid + R"(,"processes":[-1]})"},
      {"process 1 (init)", "{" + valid + R"(,"processes":[1]})"},
      {"process above pid_max", "{" + valid + R"(,"processes":[4194305]})"},
      {"process not an integer", "{" + valid + R"(,"processes":[1.5]})"},
      {"process as text", "{" + valid + R"(,"processes":["42"]})"},
      {"missing proxyBypassBackup",
       R"({"dnsBackup":{},"ipv6Backup":{},"processes":[],"routes":[]})"},
      {"missing routes",
       R"({"dnsBackup":{},"ipv6Backup":{},"processes":[],"proxyBypassBackup":{}})"},
      {"route with host bits",
       R"({"dnsBackup":{},"ipv6Backup":{},"processes":[],"proxyBypassBackup":{},"routes":[{"destination":"10.0.0.1/8","target":{"reject":{}}}]})"},
      {"route prefix 33",
       R"({"dnsBackup":{},"ipv6Backup":{},"processes":[],"proxyBypassBackup":{},"routes":[{"destination":"1.2.3.4/33","target":{"reject":{}}}]})"},
      {"route with two targets",
       R"({"dnsBackup":{},"ipv6Backup":{},"processes":[],"proxyBypassBackup":{},"routes":[{"destination":"1.2.3.4","target":{"reject":{},"gateway":{"_0":"10.0.0.1"}}}]})"},
      {"empty service name",
       R"({"dnsBackup":{"":[]},"ipv6Backup":{},"processes":[],"proxyBypassBackup":{},"routes":[]})"},
      {"service name with a line feed",
       R"({"dnsBackup":{},"ipv6Backup":{"eth0\n":{"off":{}}},"processes":[],"proxyBypassBackup":{},"routes":[]})"},
      {"service name with DEL",
       R"({"dnsBackup":{},"ipv6Backup":{},"processes":[],"proxyBypassBackup":{"a\u007f":[]},"routes":[]})"},
      {"IPv6 setting with two cases",
       R"({"dnsBackup":{},"ipv6Backup":{"eth0":{"off":{},"automatic":{}}},"processes":[],"proxyBypassBackup":{},"routes":[]})"},
      {"IPv6 setting with no case",
       R"({"dnsBackup":{},"ipv6Backup":{"eth0":{}},"processes":[],"proxyBypassBackup":{},"routes":[]})"},
      {"IPv6 setting with an unknown case",
       R"({"dnsBackup":{},"ipv6Backup":{"eth0":{"dhcp":{}}},"processes":[],"proxyBypassBackup":{},"routes":[]})"},
      {"a child not among the processes",
       "{" + valid + R"(,"processes":[],"children":{"42":{"program":"wireguard-go"}}})"},
      {"a child whose id is no number",
       "{" + valid + R"(,"processes":[42],"children":{"x42":{"program":"wireguard-go"}}})"},
      {"a child of process 1",
       "{" + valid + R"(,"processes":[42],"children":{"1":{"program":"wireguard-go"}}})"},
      {"a child without its program",
       "{" + valid + R"(,"processes":[42],"children":{"42":{"started":7}}})"},
      {"a child's program as a path",
       "{" + valid + R"(,"processes":[42],"children":{"42":{"program":"/usr/bin/wireguard-go"}}})"},
      {"a child's empty program",
       "{" + valid + R"(,"processes":[42],"children":{"42":{"program":""}}})"},
      {"a child started before boot",
       "{" + valid + R"(,"processes":[42],"children":{"42":{"program":"wg","started":-1}}})"},
      {"a child's start as text",
       "{" + valid + R"(,"processes":[42],"children":{"42":{"program":"wg","started":"7"}}})"},
      {"children as a list", "{" + valid + R"(,"processes":[42],"children":[42]})"},
      {"an IPv6 set-up under an empty name",
       "{" + valid + R"(,"processes":[],"ipv6SetUp":{"":{}}})"},
      {"an IPv6 set-up's address that is no address",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"addresses":[{"address":"2001:db8::1 dev lo","prefixLength":64}]}}})"},
      {"an IPv6 set-up's address that is IPv4",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"addresses":[{"address":"192.0.2.1","prefixLength":24}]}}})"},
      {"an IPv6 set-up's prefix of 129",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"addresses":[{"address":"2001:db8::1","prefixLength":129}]}}})"},
      {"an IPv6 set-up's address flag ip does not take",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"addresses":[{"address":"2001:db8::1","prefixLength":64,"flags":["dev"]}]}}})"},
      {"an IPv6 set-up's route to an option",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"routes":[{"destination":"-6","metric":1,"protocol":3,"table":254}]}}})"},
      {"an IPv6 set-up's route through an IPv4 gateway",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"routes":[{"destination":"default","gateway":"192.0.2.1","metric":1,"protocol":3,"table":254}]}}})"},
      {"an IPv6 set-up's route in table 2^32",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"routes":[{"destination":"default","metric":1,"protocol":3,"table":4294967296}]}}})"},
      {"an IPv6 set-up's route of protocol 256",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"routes":[{"destination":"default","metric":1,"protocol":256,"table":254}]}}})"},
      {"an IPv6 set-up's route with a negative metric",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"routes":[{"destination":"default","metric":-1,"protocol":3,"table":254}]}}})"},
      {"an IPv6 set-up's route without its table",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"routes":[{"destination":"default","metric":1,"protocol":3}]}}})"},
      {"an IPv6 set-up's route preference that ip does not take",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"routes":[{"destination":"default","metric":1,"protocol":3,"table":254,"preference":"top"}]}}})"},
      {"an IPv6 set-up's route MTU of 0",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"routes":[{"destination":"default","metric":1,"protocol":3,"table":254,"mtu":0}]}}})"},
      {"an IPv6 set-up's lifetime as text",
       "{" + valid +
           R"(,"processes":[],"ipv6SetUp":{"eth0":{"addresses":[{"address":"2001:db8::1","prefixLength":64,"validUntil":"soon"}]}}})"},
      {"an IPv6 set-up as a list", "{" + valid + R"(,"processes":[],"ipv6SetUp":[]})"},
      {"the empty object", "{}"},
      {"an array", "[]"},
      {"not JSON", "{\"dnsBackup\":"},
  };
  for (const Case& c : cases) {
    // Syntax errors and decoding errors both count, because either one makes the file damaged; the
    // label tells which row let its text through.
    EXPECT_ANY_THROW(Ledger::decode(c.text)) << c.label;
  }
}

TEST(Ledger, UnknownKeysAreIgnored) {
  Ledger ledger = Ledger::decode(
      R"({"dnsBackup":{},"future":{"x":1},"ipv6Backup":{},"processes":[7],"proxyBypassBackup":{},"routes":[]})");
  // The unknown member is skipped without disturbing its neighbours: process 7 still arrives.
  EXPECT_EQ(ledger.processes, std::vector<std::int32_t>{7});
}

TEST(Ledger, RouteOrderIsDestinationThenPrefixThenTarget) {
  const IPv4Address gateway = *IPv4Address::parse("10.0.0.1");
  std::vector<RouteSpec> routes = {
      route("1.2.3.4", RouteSpec::Target::gateway(gateway)),
      route("128.0.0.0/1", RouteSpec::Target::reject()),
      route("0.0.0.0/1", RouteSpec::Target::reject()),
      route("1.2.3.4", RouteSpec::Target::interface("wg0")),
      route("1.2.3.0/24", RouteSpec::Target::reject()),
      route("1.2.3.4", RouteSpec::Target::reject()),
      route("1.2.3.4", RouteSpec::Target::interface("eth0")),
  };
  // No two of these routes are equal under the order, so std::sort, which is not stable, has just
  // one possible result.
  std::sort(routes.begin(), routes.end(), Ledger::routeOrderBefore);
  std::vector<std::string> order;
  // Descriptions are compared instead of routes, so a failure prints readable lines; a destination
  // given without a prefix shows as /32.
  for (const RouteSpec& spec : routes) order.push_back(spec.description());
  EXPECT_EQ(order, (std::vector<std::string>{"0.0.0.0/1 → reject", "1.2.3.0/24 → reject",
                                             "1.2.3.4/32 → eth0", "1.2.3.4/32 → wg0",
                                             "1.2.3.4/32 → 10.0.0.1", "1.2.3.4/32 → reject",
                                             "128.0.0.0/1 → reject"}));
}

}  // namespace
}  // namespace pelorin::ledger_test
