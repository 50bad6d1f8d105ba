/*
 * Pins down how specs match table entries, how the best route is chosen, and how lookups and
 * operation results convert or compare. The tables are built in memory with `entry`, so no kernel
 * is involved. The order of entries is part of some cases, because it settles ties and the order
 * of results. Short interface names such as "a" and "b" serve as tags that show which entry was
 * picked.
 */
#include "core/platform/routing_table.h"

#include <gtest/gtest.h>

#include "core/json/json_reader.h"
#include "core/platform/route_operation_result.h"

namespace pelorin::routing_table_test {
namespace {

IPv4Network net(const char* text) {
  return *IPv4Network::parse(text);
}
IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

// Sets kind, interface and next hop independently, unlike `KernelRoute::of`, so that tests can
// build mixtures such as a reject entry with a next hop.
KernelRoute entry(const char* destination, KernelRoute::Kind kind, const char* interface,
                  std::optional<const char*> nextHop = std::nullopt, bool scoped = false) {
  KernelRoute route;
  route.destination = net(destination);
  route.kind = kind;
  route.interface = interface;
  if (nextHop) route.nextHop = ip(*nextHop);
  route.isScoped = scoped;
  route.label = KernelRoute::defaultLabel(route.destination);
  route.gatewayLabel = KernelRoute::defaultGatewayLabel(route.nextHop, route.interface);
  return route;
}

using Kind = KernelRoute::Kind;
using Target = RouteSpec::Target;

TEST(KernelRoute, DefaultLabels) {
  // A /8 keeps its length in the label, while the /32 made from a bare address does not.
  EXPECT_EQ(KernelRoute::defaultLabel(net("10.0.0.0/8")), "10.0.0.0/8");
  EXPECT_EQ(KernelRoute::defaultLabel(net("10.0.0.7")), "10.0.0.7");
  EXPECT_EQ(KernelRoute::defaultGatewayLabel(ip("10.0.0.1"), "eth0"), "10.0.0.1");
  EXPECT_EQ(KernelRoute::defaultGatewayLabel(std::nullopt, "eth0"), "eth0");
}

TEST(RoutingTable, ContainsMatchesTargets) {
  // The reject entry has both an interface and a next hop, so that only its kind can keep it from
  // matching the interface and gateway targets below.
  RoutingTable table{{entry("10.0.0.0/8", Kind::gateway, "eth0", "192.0.2.1"),
                      entry("172.16.0.0/12", Kind::link, "wg0"),
                      entry("203.0.113.0/24", Kind::reject, "lo", "192.0.2.9"),
                      entry("198.51.100.0/24", Kind::link, "eth1", std::nullopt, true)}};
  EXPECT_TRUE(table.contains({net("10.0.0.0/8"), Target::interface("eth0")}))
      << "a gateway entry on that interface";
  EXPECT_TRUE(table.contains({net("10.0.0.0/8"), Target::gateway(ip("192.0.2.1"))}));
  EXPECT_FALSE(table.contains({net("10.0.0.0/8"), Target::gateway(ip("192.0.2.2"))}));
  // The address is the same, but destinations must agree in length too; lying inside the /8 is not
  // enough.
  EXPECT_FALSE(table.contains({net("10.0.0.0/9"), Target::interface("eth0")}));
  EXPECT_FALSE(table.contains({net("172.16.0.0/12"), Target::gateway(ip("0.0.0.0"))}))
      << "no next hop";
  EXPECT_FALSE(table.contains({net("203.0.113.0/24"), Target::gateway(ip("192.0.2.9"))}))
      << "a reject entry";
  EXPECT_FALSE(table.contains({net("203.0.113.0/24"), Target::interface("lo")}));
  EXPECT_TRUE(table.contains({net("203.0.113.0/24"), Target::reject()}));
  EXPECT_FALSE(table.contains({net("10.0.0.0/8"), Target::reject()}));
  // Destination and interface both fit, so the scoped flag alone causes the refusal.
  EXPECT_FALSE(table.contains({net("198.51.100.0/24"), Target::interface("eth1")})) << "scoped";
}

TEST(RoutingTable, RoutesToKeepsTableOrderAndSkipsScoped) {
  // "b" lies inside the network asked for but is not that network, and "c" is scoped, which leaves
  // "a" and "d".
  RoutingTable table{{entry("10.0.0.0/8", Kind::link, "a"), entry("10.0.0.0/16", Kind::link, "b"),
                      entry("10.0.0.0/8", Kind::link, "c", std::nullopt, true),
                      entry("10.0.0.0/8", Kind::reject, "d")}};
  auto found = table.routesTo(net("10.0.0.0/8"));
  // ASSERT ends the test on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].interface, "a");
  EXPECT_EQ(found[1].interface, "d");
}

TEST(RoutingTable, BestRoute) {
  RoutingTable onlyDefault{{entry("0.0.0.0/0", Kind::gateway, "eth0", "192.0.2.1")}};
  EXPECT_EQ(onlyDefault.bestRoute(ip("8.8.8.8"))->interface, "eth0");

  RoutingTable table{{entry("10.0.0.0/8", Kind::link, "a"), entry("10.1.0.0/16", Kind::link, "b"),
                      entry("10.1.0.0/16", Kind::link, "c"),
                      entry("10.1.2.0/24", Kind::link, "scoped", std::nullopt, true)}};
  EXPECT_EQ(table.bestRoute(ip("10.1.2.3"))->interface, "b")
      << "longest prefix, earlier on a tie, scoped never";
  EXPECT_EQ(table.bestRoute(ip("10.2.0.1"))->interface, "a");
  EXPECT_EQ(table.bestRoute(ip("11.0.0.1")), std::nullopt);

  // A scoped default is no fallback either.
  RoutingTable scopedOnly{{entry("0.0.0.0/0", Kind::link, "x", std::nullopt, true)}};
  EXPECT_EQ(scopedOnly.bestRoute(ip("1.1.1.1")), std::nullopt);
}

TEST(RoutingTable, LookupOfTheBestRoute) {
  // The default route contains the other two test addresses as well, so those cases also show that
  // the longer prefix wins.
  RoutingTable table{{entry("0.0.0.0/0", Kind::gateway, "eth0", "192.0.2.1"),
                      entry("10.0.0.0/8", Kind::link, "wg0", "10.9.9.9"),
                      entry("203.0.113.0/24", Kind::reject, "lo")}};
  EXPECT_EQ(table.lookup(ip("8.8.8.8")), (RouteLookup{"eth0", "192.0.2.1", false, "0.0.0.0/0"}));
  EXPECT_EQ(table.lookup(ip("10.1.1.1")), (RouteLookup{"wg0", std::nullopt, false, "10.0.0.0/8"}))
      << "a link entry has no gateway even with a next hop";
  // A refused destination still reports its interface and label; only `isReject` sets it apart.
  EXPECT_EQ(table.lookup(ip("203.0.113.5")),
            (RouteLookup{"lo", std::nullopt, true, "203.0.113.0/24"}));
  EXPECT_EQ(RoutingTable{}.lookup(ip("8.8.8.8")), std::nullopt);
}

TEST(RouteLookup, JSON) {
  RouteLookup full{"eth0", "192.0.2.1", false, "default"};
  JSONValue json = full.toJSON(JSONDates::secondsSince1970);
  EXPECT_EQ(
      json,
      JSONValue::parse(
          R"({"gateway":"192.0.2.1","interface":"eth0","isReject":false,"label":"default"})"));
  EXPECT_EQ(RouteLookup::fromJSON(JSONReader(json, JSONDates::secondsSince1970)), full);

  // With the optional fields absent, "isReject" is the only key left, and reading it back must
  // give absent fields, not empty texts.
  RouteLookup bare{std::nullopt, std::nullopt, true, std::nullopt};
  json = bare.toJSON(JSONDates::secondsSince1970);
  EXPECT_EQ(json, JSONValue::parse(R"({"isReject":true})"));
  EXPECT_EQ(RouteLookup::fromJSON(JSONReader(json, JSONDates::secondsSince1970)), bare);

  // A missing "isReject" is an error and does not fall back to the member's default of false.
  JSONValue missing = JSONValue::parse(R"({"interface":"eth0"})");
  EXPECT_THROW(RouteLookup::fromJSON(JSONReader(missing, JSONDates::secondsSince1970)),
               JSONDecodeError);
}

TEST(RouteOperationResult, FailedResultsCompareTheirMessages) {
  EXPECT_EQ(RouteOperationResult::ok(), RouteOperationResult::ok());
  EXPECT_NE(RouteOperationResult::ok(), RouteOperationResult::exists());
  EXPECT_EQ(RouteOperationResult::failed("a"), RouteOperationResult::failed("a"));
  EXPECT_NE(RouteOperationResult::failed("a"), RouteOperationResult::failed("b"));
  // The kinds are compared before the messages, so an empty message does not make a failure equal
  // to another kind.
  EXPECT_NE(RouteOperationResult::failed(""), RouteOperationResult::notFound());
}

}  // namespace
}  // namespace pelorin::routing_table_test
