/*
 * Checks that planned routes compare by destination, target and purpose, and that their hash
 * agrees with that equality in an unordered set.
 */
#include "core/routing/planned_route.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pelorin::planned_route_test {
namespace {

const UUID kOffice = *UUID::parse("0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");

// The text must be a valid network, because the parse result is dereferenced without a check.
IPv4Network network(const char* text) {
  return *IPv4Network::parse(text);
}

TEST(PlannedRoute, EqualityCoversDestinationTargetAndPurpose) {
  const PlannedRoute viaGateway{
      {network("10.1.0.0/16"), RouteSpec::Target::gateway(IPv4Address::fromOctets(192, 0, 2, 1))},
      RoutePurpose::direct()};
  // The same destination with another kind of target.
  const PlannedRoute viaInterface{{network("10.1.0.0/16"), RouteSpec::Target::interface("ppp0")},
                                  RoutePurpose::direct()};
  EXPECT_NE(viaGateway, viaInterface);

  const PlannedRoute host{{network("198.51.100.7/32"), RouteSpec::Target::reject()},
                          RoutePurpose::blackhole(kOffice)};
  const PlannedRoute wider{{network("198.51.100.6/31"), RouteSpec::Target::reject()},
                           RoutePurpose::blackhole(kOffice)};
  EXPECT_NE(host, wider);

  PlannedRoute otherPurpose = host;
  otherPurpose.purpose = RoutePurpose::exitBlackhole();
  EXPECT_NE(host, otherPurpose);

  // An address without a prefix means /32, so this equals host although it is written differently.
  const PlannedRoute twin{{network("198.51.100.7"), RouteSpec::Target::reject()},
                          RoutePurpose::blackhole(kOffice)};
  EXPECT_EQ(host, twin);

  std::unordered_set<PlannedRoute> set{viaGateway, host};
  // Finding twin needs an equal hash as well as equality, since only host was inserted.
  EXPECT_TRUE(set.contains(twin));
  EXPECT_FALSE(set.contains(viaInterface));
  EXPECT_FALSE(set.contains(wider));
}

}  // namespace
}  // namespace pelorin::planned_route_test
