/*
 * Tests the BSD route readers on fixture files and on short texts written in place. The helpers
 * net, ip and route build expected values, so a parsed table can be compared record by record.
 * Parameterised cases settle how a destination column is read before the later tests rely on it
 * for whole tables. The foreign-route filter is run both on a parsed table and on records built by
 * hand, and the closing test covers the interface names that filter depends on.
 */
#include "core/tooloutput/bsd_route_text.h"

#include <gtest/gtest.h>

#include "core/tooloutput/physical_interface.h"
#include "testlab/test_files.h"

namespace pelorin::bsd_route_text_test {
namespace {

using testlab::fixtureText;

IPv4Network net(const char* text) {
  return *IPv4Network::parse(text);
}
IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

struct NetworkCase {
  const char* destination;
  // Empty when the destination must be refused.
  std::optional<const char*> network;
};

class BSDNetworkCases : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(BSDNetworkCases, ReadsTheDestinationColumn) {
  auto result = BSDRouteText::network(GetParam().destination);
  if (GetParam().network) {
    // Has to be an ASSERT: it leaves the test before the next line dereferences an empty result.
    ASSERT_TRUE(result) << GetParam().destination;
    EXPECT_EQ(*result, net(*GetParam().network)) << GetParam().destination;
  } else {
    EXPECT_EQ(result, std::nullopt) << GetParam().destination;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, BSDNetworkCases,
    ::testing::Values(
        NetworkCase{"default", "0.0.0.0/0"}, NetworkCase{"127", "127.0.0.0/8"},
        NetworkCase{"172.16", "172.16.0.0/16"}, NetworkCase{"192.168.1", "192.168.1.0/24"},
        NetworkCase{"192.168.1.7", "192.168.1.7/32"}, NetworkCase{"10.8/16", "10.8.0.0/16"},
        NetworkCase{"0/1", "0.0.0.0/1"}, NetworkCase{"128.0/1", "128.0.0.0/1"},
        NetworkCase{"224.0.0/4", "224.0.0.0/4"}, NetworkCase{"10/08", "10.0.0.0/8"},
        NetworkCase{"10.8", std::nullopt}, NetworkCase{"1.2.3.4.5", std::nullopt},
        NetworkCase{"1..2", std::nullopt}, NetworkCase{"256.1", std::nullopt},
        NetworkCase{"link#4", std::nullopt}, NetworkCase{"10.0.0.0/", std::nullopt},
        NetworkCase{"10.0.0.0/33", std::nullopt}, NetworkCase{"", std::nullopt},
        NetworkCase{"Default", std::nullopt}, NetworkCase{"10.0.0.0/8/8", std::nullopt},
        NetworkCase{"1.2.3.4/24", std::nullopt}, NetworkCase{"-1", std::nullopt}));

KernelRoute route(const char* destination, KernelRoute::Kind kind, const char* interface,
                  std::optional<const char*> nextHop, bool scoped, const char* label,
                  const char* gatewayLabel) {
  KernelRoute result;
  result.destination = net(destination);
  result.kind = kind;
  result.interface = interface;
  if (nextHop) result.nextHop = ip(*nextHop);
  result.isScoped = scoped;
  result.label = label;
  result.gatewayLabel = gatewayLabel;
  return result;
}

TEST(BSDRouteText, RoutingTableReadsOnlyTheIPv4Rows) {
  using Kind = KernelRoute::Kind;
  std::vector<KernelRoute> expected = {
      route("0.0.0.0/0", Kind::gateway, "en0", "192.168.1.1", false, "default", "192.168.1.1"),
      route("0.0.0.0/0", Kind::link, "utun3", std::nullopt, true, "default", "link#17"),
      route("0.0.0.0/1", Kind::gateway, "utun3", "10.8.0.1", false, "0/1", "10.8.0.1"),
      route("128.0.0.0/1", Kind::gateway, "utun3", "10.8.0.1", false, "128.0/1", "10.8.0.1"),
      route("10.8.0.0/16", Kind::gateway, "utun3", "10.8.0.1", false, "10.8/16", "10.8.0.1"),
      route("127.0.0.0/8", Kind::link, "lo0", "127.0.0.1", false, "127", "127.0.0.1"),
      route("127.0.0.1", Kind::link, "lo0", "127.0.0.1", false, "127.0.0.1", "127.0.0.1"),
      route("169.254.0.0/16", Kind::link, "en0", std::nullopt, false, "169.254", "link#4"),
      route("192.168.1.0/24", Kind::link, "en0", std::nullopt, false, "192.168.1", "link#4"),
      route("192.168.1.1", Kind::link, "en0", std::nullopt, false, "192.168.1.1/32", "link#4"),
      route("192.168.1.1", Kind::link, "en0", std::nullopt, true, "192.168.1.1",
            "a4:91:b1:aa:bb:cc"),
      route("203.0.113.0/24", Kind::reject, "lo0", "127.0.0.1", false, "203.0.113.0/24",
            "127.0.0.1"),
      route("198.51.100.0/24", Kind::reject, "lo0", "127.0.0.1", false, "198.51.100.0/24",
            "127.0.0.1"),
      route("224.0.0.0/4", Kind::link, "en0", std::nullopt, false, "224.0.0/4", "link#4"),
      route("255.255.255.255", Kind::link, "en0", std::nullopt, false, "255.255.255.255/32",
            "link#4"),
  };
  auto routes = BSDRouteText::routingTable(fixtureText("bsd_netstat_routes.txt"));
  // The sizes must agree first, since the loop indexes expected by the length of routes.
  ASSERT_EQ(routes.size(), expected.size());
  for (std::size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(routes[i], expected[i]) << "row " << i;
}

TEST(BSDRouteText, RoutingTableWithoutHeaderIsEmpty) {
  // The row itself has the four words a route needs; what it lacks is the "Destination" header
  // that switches reading on.
  EXPECT_TRUE(BSDRouteText::routingTable("default 192.168.1.1 UGSc en0\n").empty());
  EXPECT_TRUE(BSDRouteText::routingTable("").empty());
}

TEST(BSDRouteText, LookupOfADefaultRoute) {
  auto lookup = BSDRouteText::lookup(fixtureText("bsd_route_get_default.txt"));
  ASSERT_TRUE(lookup);
  // The fields are interface, gateway, reject flag and label, in that order.
  EXPECT_EQ(*lookup, (RouteLookup{"en0", "192.168.1.1", false, "default"}));
}

TEST(BSDRouteText, LookupOfARejectRoute) {
  auto lookup = BSDRouteText::lookup(fixtureText("bsd_route_get_reject.txt"));
  ASSERT_TRUE(lookup);
  EXPECT_EQ(*lookup, (RouteLookup{"lo0", "127.0.0.1", true, "203.0.113.0"}));
}

TEST(BSDRouteText, LookupKeysAndFlags) {
  // "route to" is a key of its own and does not stand in for "destination", so there is no answer
  // despite the gateway line.
  EXPECT_EQ(BSDRouteText::lookup("   route to: 10.0.0.1\n  gateway: 10.0.0.254\n"), std::nullopt);
  // "REJECTED" is not the flag REJECT, and the absent interface and gateway lines stay empty
  // optionals.
  EXPECT_EQ(BSDRouteText::lookup("destination: default\nflags: <UP,REJECTED>\n"),
            (RouteLookup{std::nullopt, std::nullopt, false, "default"}));
  EXPECT_EQ(BSDRouteText::lookup("destination: a\nflags: <BLACKHOLE>\n")->isReject, true);
  EXPECT_EQ(BSDRouteText::lookup("destination: first\ndestination: second\ninterface: utun3\n"),
            (RouteLookup{"utun3", std::nullopt, false, "second"}))
      << "a later line replaces an earlier one";
  // A destination line with nothing after its colon still counts as an answer; it is the missing
  // line that gives none.
  EXPECT_EQ(BSDRouteText::lookup("destination: \n")->label, "");
}

TEST(BSDRouteText, ForeignVPNRoutes) {
  auto routes = BSDRouteText::routingTable(fixtureText("bsd_netstat_routes.txt"));
  // With no extra physical names, the two half-range routes on utun3 remain. The default on en0 is
  // physical by its name, and the default on utun3 is scoped.
  auto foreign = BSDRouteText::foreignVPNRoutes(routes, {});
  ASSERT_EQ(foreign.size(), 2u);
  EXPECT_EQ(foreign[0].label, "0/1");
  EXPECT_EQ(foreign[1].label, "128.0/1");
  // Listing utun3 as physical removes both of them.
  EXPECT_TRUE(BSDRouteText::foreignVPNRoutes(routes, {"utun3"}).empty());

  using Kind = KernelRoute::Kind;
  // The utun3 row is the one to survive: en0 is physical by name, lo0 is a loopback and utun4 is
  // scoped.
  std::vector<KernelRoute> defaults = {
      route("0.0.0.0/0", Kind::link, "utun3", std::nullopt, false, "default", "link#17"),
      route("0.0.0.0/0", Kind::gateway, "en0", "192.168.1.1", false, "default", "192.168.1.1"),
      route("0.0.0.0/0", Kind::link, "lo0", std::nullopt, false, "default", "lo0"),
      route("0.0.0.0/0", Kind::link, "utun4", std::nullopt, true, "default", "link#18"),
      route("0.0.0.0/0", Kind::link, "ppp0", std::nullopt, false, "0.0.0.0/0", "ppp0"),
  };
  foreign = BSDRouteText::foreignVPNRoutes(defaults, {"ppp0"});
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].interface, "utun3");
}

TEST(BSDRouteText, DefaultDestinations) {
  // Compares the entire set, so adding a text fails here just as removing one does.
  EXPECT_EQ(BSDRouteText::defaultDestinations(),
            (std::set<std::string>{"default", "0/1", "128.0/1", "0.0.0.0/1", "128.0.0.0/1",
                                   "0.0.0.0", "0/0"}));
}

TEST(PhysicalInterface, BSDNames) {
  for (const char* name : {"en0", "en12"})
    EXPECT_TRUE(PhysicalInterface::isPhysicalName(name)) << name;
  // "en" lacks a digit, "en0a" has a letter after it, and "xen0" contains the pattern but does not
  // start with it.
  for (const char* name : {"en", "en0a", "utun3", "eth0", "", "xen0"})
    EXPECT_FALSE(PhysicalInterface::isPhysicalName(name)) << name;
}

}  // namespace
}  // namespace pelorin::bsd_route_text_test
