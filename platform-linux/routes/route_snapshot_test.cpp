/*
 * Feeds hand-written JSON and two recorded `ip` listings to the route snapshot functions and
 * compares the computed routes, sets and command words with literal expectations. No command is
 * run and no kernel is asked. Small helpers turn text into networks, addresses, routes and rules,
 * and `fixture()` decodes the recorded listings for the tests that look at one whole system. In
 * the listings 157 marks this system's own entries, table 5200 holds the overlay, 5201 is the
 * bypass table and 254 is main.
 */
#include "platform-linux/routes/route_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/test_files.h"

namespace pelorin::route_snapshot_test {
namespace {

// The parse result is dereferenced unchecked here and in the three helpers below, so a test must
// pass text that parses.
IPv4Network net(std::string_view text) {
  return *IPv4Network::parse(text);
}
IPv4Address ip(std::string_view text) {
  return *IPv4Address::parse(text);
}

std::vector<IPRouteEntry> routes(std::string_view json) {
  return *IPRouteEntry::parseList(json);
}
std::vector<IPRuleEntry> rules(std::string_view json) {
  return *IPRuleEntry::parseList(json);
}

// If the recorded listings stop decoding, `read` returns the log line instead and `std::get`
// throws, which fails the test that asked for the fixture.
RouteSnapshot fixture() {
  auto read = RouteSnapshot::read({0, testlab::readWholeFile("testdata/routes_all.json"), ""},
                                  {0, testlab::readWholeFile("testdata/rules.json"), ""});
  return std::get<RouteSnapshot>(read);
}

// Stands in for the real interface test: eth0 and wlan0 count as physical, tun0 and ppp0 do not.
bool physical(const std::string& name) {
  return name.starts_with("eth") || name.starts_with("wl");
}

// Either listing can spoil the reading: the first case exits with 0 but its JSON is cut short, the
// second has good routes and a failing rule command. The message shows what both printed, routes
// first, so the good one appears as "[]".
TEST(RouteSnapshot, ReadFailsWithTheToolsWordsInBothLanguages) {
  CommandResult good{0, "[]", ""};
  struct Case {
    CommandResult routes;
    CommandResult rules;
    std::string russian;
    std::string english;
  } cases[] = {
      {{0, R"([{"dst":"default")", ""},
       good,
       "ip не отдал таблицы маршрутов, берётся прошлое чтение: [{\"dst\":\"default\" []",
       "ip did not return the route tables, using the previous reading: [{\"dst\":\"default\" []"},
      {good,
       {1, "", "Error: invalid argument"},
       "ip не отдал таблицы маршрутов, берётся прошлое чтение: [] Error: invalid argument",
       "ip did not return the route tables, using the previous reading: [] Error: invalid "
       "argument"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the Russian scope before the English one starts. The text is built
      // during `read`, so each call has to happen inside its own scope.
      LanguageScope russian(AppLanguage::ru);
      auto read = RouteSnapshot::read(c.routes, c.rules);
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_EQ(std::get<std::string>(read), c.russian);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(std::get<std::string>(RouteSnapshot::read(c.routes, c.rules)), c.english);
  }
  EXPECT_TRUE(std::holds_alternative<RouteSnapshot>(RouteSnapshot::read(good, good)));
}

TEST(RouteSnapshot, AnUnreadableListingIsShownByItsBeginningOnly) {
  LanguageScope english(AppLanguage::en);
  std::string cut = "[";
  // Whole entries are appended until the text reaches 16 MiB. The array is never closed, so
  // decoding fails at the very end, and the message must still carry just the first
  // kShownOutputBytes bytes, an ellipsis and the short rule listing.
  while (cut.size() < (std::size_t{16} << 20))
    cut += R"({"type":"1","dst":"10.64.0.1","dev":"client0","table":"4242","flags":[]},)";
  auto read = RouteSnapshot::read({0, cut, ""}, {0, "[]", ""});
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  const std::string prefix = "ip did not return the route tables, using the previous reading: ";
  EXPECT_EQ(std::get<std::string>(read),
            prefix + cut.substr(0, CommandResult::kShownOutputBytes) + "… []");
}

TEST(RouteSnapshot, KernelRoutesOfARecordedListing) {
  RouteSnapshot snapshot = fixture();
  std::vector<KernelRoute> entries = RouteSnapshot::kernelRoutes(snapshot.routes, snapshot.rules);
  // ASSERT rather than EXPECT: the lines below index entries 0 to 4 and would read past the end of
  // a shorter vector.
  ASSERT_EQ(entries.size(),
            5u);  // local, broadcast, throw, bypass-table and unreadable routes left out

  EXPECT_EQ(entries[0].destination, net("0.0.0.0/0"));
  EXPECT_EQ(entries[0].kind, KernelRoute::Kind::gateway);
  EXPECT_EQ(entries[0].interface, "eth0");
  EXPECT_EQ(entries[0].nextHop, ip("192.168.1.1"));
  EXPECT_EQ(entries[0].label, "default");
  EXPECT_EQ(entries[0].gatewayLabel, "192.168.1.1");
  EXPECT_FALSE(entries[0].isScoped);

  EXPECT_EQ(entries[1].kind, KernelRoute::Kind::link);
  EXPECT_EQ(entries[1].gatewayLabel, "dev");

  EXPECT_EQ(entries[2].kind, KernelRoute::Kind::reject);
  EXPECT_EQ(entries[2].interface, "lo");
  EXPECT_EQ(entries[2].gatewayLabel, "unreachable");

  EXPECT_EQ(entries[3].label, "10.20.0.0/16") << "overlay routes look like routes of main";
  EXPECT_FALSE(entries[3].isScoped);

  // A route outside main that ordinary traffic doesn't consult keeps its table number in the
  // label, which tells it apart from a route of main to the same network.
  EXPECT_EQ(entries[4].label, "198.51.100.0/24 table 100");
  EXPECT_TRUE(entries[4].isScoped);
  EXPECT_EQ(entries[4].interface, "tun3") << "only the first next hop counts";
  EXPECT_EQ(entries[4].nextHop, ip("10.9.0.1"));
}

// A numeric type is treated like its name, so 6 gives "blackhole". Reject routes name "lo" though
// the JSON has no device. An IPv6 gateway can't be an IPv4 next hop, so that route counts as a
// link route, and an empty object becomes a link route with an empty interface.
TEST(RouteSnapshot, TargetsOfOddRoutes) {
  struct Case {
    std::string json;
    KernelRoute::Kind kind;
    std::string interface;
    std::string gatewayLabel;
  } cases[] = {
      {R"({"type":6})", KernelRoute::Kind::reject, "lo", "blackhole"},
      {R"({"type":"prohibit"})", KernelRoute::Kind::reject, "lo", "prohibit"},
      {R"({"gateway":"fe80::1","dev":"eth0"})", KernelRoute::Kind::link, "eth0", "dev"},
      {R"({})", KernelRoute::Kind::link, "", "dev"},
  };
  for (const Case& c : cases) {
    RouteSnapshot::Target target =
        RouteSnapshot::kernelTarget(IPRouteEntry::decode(parseJSON(c.json)));
    EXPECT_EQ(target.kind, c.kind) << c.json;
    EXPECT_EQ(target.interface, c.interface) << c.json;
    EXPECT_EQ(target.gatewayLabel, c.gatewayLabel) << c.json;
  }
}

// Table 100 applies when a rule without a narrowing selector reaches it before main's catch-all:
// priority 1000 comes before 32766, but not before a main rule at 100. A suppress_prefixlen of N
// drops results with a prefix of N or shorter, so a /24 is lost at 24 and survives at 23. A
// negated fwmark matches unmarked packets, hence ordinary traffic.
TEST(RouteSnapshot, WhichTablesApplyToAllTraffic) {
  const std::string usual = R"({"priority":32766,"src":"all","table":"main"})";
  struct Case {
    std::string name;
    std::string rules;
    int prefix;
    bool applies;
  } cases[] = {
      {"no rule for the table", "[" + usual + "]", 24, false},
      {"catch-all rule below main", R"([{"priority":1000,"src":"all","table":100},)" + usual + "]",
       24, true},
      {"suppressing its prefix",
       R"([{"priority":1000,"table":100,"suppress_prefixlen":24},)" + usual + "]", 24, false},
      {"suppressing shorter prefixes",
       R"([{"priority":1000,"table":100,"suppress_prefixlen":23},)" + usual + "]", 24, true},
      {"main lowered above it",
       R"([{"priority":100,"src":"all","table":"main"},{"priority":1000,"table":100},)" + usual +
           "]",
       24, false},
      {"a rule for main with a source is no catch-all",
       R"([{"priority":100,"src":"10.0.0.0","srclen":8,"table":"main"},{"priority":1000,"table":100},)" +
           usual + "]",
       24, true},
      {"rule with an output interface",
       R"([{"priority":1000,"oif":"eth0","table":100},)" + usual + "]", 24, false},
      {"negated fwmark still catches all",
       R"([{"priority":1000,"not":null,"fwmark":"0xca6c","table":100},)" + usual + "]", 24, true},
      {"fwmark rule", R"([{"priority":1000,"fwmark":"0xca6c","table":100},)" + usual + "]", 24,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteSnapshot::appliesToAllTraffic(100, c.prefix, rules(c.rules)), c.applies)
        << c.name;
  }
  // Main needs no rule in the list to apply, and with no rules its priority falls back to the
  // default 32766.
  EXPECT_TRUE(RouteSnapshot::appliesToAllTraffic(254, 8, {}));
  EXPECT_EQ(RouteSnapshot::mainRulePriority({}), 32766);
}

TEST(RouteSnapshot, ThrowsNeeded) {
  const std::vector<IPv4Network> halves{net("0.0.0.0/1"), net("128.0.0.0/1")};
  const std::string usual = R"({"priority":32766,"src":"all","table":"main"})";
  const std::string listing = R"([
    {"type":1,"dst":"192.168.7.0/24","dev":"eth1","table":254},
    {"type":1,"dst":"10.2.3.0/24","dev":"eth1","table":254},
    {"type":1,"dst":"default","gateway":"192.168.1.1","dev":"eth0","table":254},
    {"type":1,"dst":"10.1.0.0/16","dev":"ppp0","table":254,"protocol":157},
    {"type":1,"dst":"10.2.0.0/16","dev":"ppp0","table":5200,"protocol":157},
    {"type":1,"dst":"0.0.0.0/1","dev":"tun5","table":254},
    {"type":"prohibit","dst":"172.16.0.0/12","table":254},
    {"type":"throw","dst":"172.17.0.0/16","table":254},
    {"type":1,"dst":"198.51.100.0/24","dev":"tun3","table":100}])";
  EXPECT_EQ(RouteSnapshot::throwsNeeded(halves, routes(listing), rules("[" + usual + "]")),
            (std::set{net("10.2.3.0/24"), net("172.16.0.0/12"), net("192.168.7.0/24")}));
  EXPECT_EQ(RouteSnapshot::throwsNeeded(halves, routes(listing),
                                        rules(R"([{"priority":1000,"table":100},)" + usual + "]")),
            (std::set{net("10.2.3.0/24"), net("172.16.0.0/12"), net("192.168.7.0/24"),
                      net("198.51.100.0/24")}));
  EXPECT_EQ(RouteSnapshot::throwsNeeded(std::nullopt, routes(listing), {}),
            (std::set{net("10.2.3.0/24")}))
      << "the overlay's own 10.2.0.0/16 is the wide list when none is given";
  // Without a given list and without an overlay route of its own there is nothing wide, so no
  // throw is needed.
  EXPECT_TRUE(RouteSnapshot::throwsNeeded(std::nullopt,
                                          routes(R"([{"dst":"192.168.7.0/24","dev":"eth1"}])"), {})
                  .empty());
}

TEST(RouteSnapshot, OwnOverlayAndBypassState) {
  RouteSnapshot snapshot = fixture();
  EXPECT_EQ(RouteSnapshot::ownThrows(snapshot.routes), (std::set{net("192.168.1.0/24")}));
  EXPECT_EQ(RouteSnapshot::overlayNetworks(snapshot.routes), (std::vector{net("10.20.0.0/16")}));
  EXPECT_TRUE(RouteSnapshot::hasOverlayRule(snapshot.rules));
  // Pointing at table 5200 is not enough: this rule carries no protocol 157, so it isn't this
  // system's own.
  EXPECT_FALSE(RouteSnapshot::hasOverlayRule(rules(R"([{"priority":5200,"table":5200}])")));
  EXPECT_TRUE(RouteSnapshot::hasOwnRejectInMain(snapshot.routes));
  EXPECT_EQ(RouteSnapshot::bypassRuleDevices(snapshot.rules), (std::set<std::string>{"eth0"}));
  EXPECT_EQ(RouteSnapshot::installedScopedRoutes(snapshot.routes),
            (std::unordered_set<ScopedRoute>{{net("0.0.0.0/0"), "eth0", ip("192.168.1.1"), 100}}));
}

TEST(RouteSnapshot, WantedScopedRoutes) {
  const std::string listing = R"([
    {"dst":"default","gateway":"192.168.1.1","dev":"wlan0","metric":100},
    {"dst":"default","gateway":"10.0.0.1","dev":"eth0","metric":100},
    {"dst":"default","gateway":"10.1.0.1","dev":"eth1","metric":101},
    {"dst":"default","gateway":"10.2.0.1","dev":"tun0","metric":50},
    {"dst":"10.0.0.0/24","dev":"eth0","metric":100},
    {"dst":"10.5.0.0/16","gateway":"10.0.0.9","dev":"eth0"},
    {"dst":"10.6.0.0/16","dev":"eth0","protocol":157}])";
  EXPECT_TRUE(RouteSnapshot::wantedScopedRoutes(physical, false, routes(listing)).empty());
  EXPECT_EQ(RouteSnapshot::wantedScopedRoutes(physical, true, routes(listing)),
            (std::unordered_set<ScopedRoute>{{net("0.0.0.0/0"), "eth0", ip("10.0.0.1"), 100},
                                             {net("10.0.0.0/24"), "eth0", std::nullopt, 100},
                                             {net("0.0.0.0/0"), "wlan0", ip("192.168.1.1"), 101},
                                             {net("0.0.0.0/0"), "eth1", ip("10.1.0.1"), 102}}));
}

TEST(RouteSnapshot, DeviceForGateway) {
  const std::string onLink = R"([
    {"dst":"10.0.0.0/8","dev":"tun0"},
    {"dst":"10.1.2.0/24","dev":"eth0"},
    {"dst":"10.1.0.0/16","dev":"eth1"},
    {"dst":"default","gateway":"203.0.113.1","dev":"eth2"}])";
  EXPECT_EQ(RouteSnapshot::deviceForGateway(ip("10.1.2.3"), physical, routes(onLink)), "eth0");
  EXPECT_EQ(RouteSnapshot::deviceForGateway(ip("10.9.9.9"), physical, routes(onLink)), "tun0");
  EXPECT_EQ(RouteSnapshot::deviceForGateway(ip("203.0.113.1"), physical, routes(onLink)), "eth2");
  EXPECT_EQ(RouteSnapshot::deviceForGateway(ip("198.51.100.1"), physical, routes(onLink)),
            std::nullopt);
}

TEST(RouteSnapshot, ScopedRouteArguments) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(LinuxRouting::scopedRouteArguments("replace",
                                               {net("0.0.0.0/0"), "eth0", ip("192.168.1.1"), 0}),
            (Words{"-4", "route", "replace", "default", "via", "192.168.1.1", "dev", "eth0",
                   "table", "5201", "proto", "157"}));
  // Without a gateway, "scope link" takes the place of "via".
  EXPECT_EQ(LinuxRouting::scopedRouteArguments("replace",
                                               {net("192.168.1.0/24"), "eth0", std::nullopt, 100}),
            (Words{"-4", "route", "replace", "192.168.1.0/24", "dev", "eth0", "scope", "link",
                   "metric", "100", "table", "5201", "proto", "157"}));
}

}  // namespace
}  // namespace pelorin::route_snapshot_test
