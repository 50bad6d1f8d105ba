/*
 * Compares the listed addresses with a lab namespace set up to hold every case: two addresses,
 * one, none, and no such interface.
 */
#include "core/probe/interface_addresses.h"

#include <gtest/gtest.h>

#include "testlab/probe/probe_lab.h"
#include "testlab/requirements.h"

namespace pelorin::interface_addresses_test {
namespace {

TEST(InterfaceAddresses, ListsTheIPv4AddressesOfOneInterface) {
  PELORIN_REQUIRE_ROOT();
  testlab::ProbeLab lab;
  lab.client.execOrThrow(
      {"ip", "addr", "add", "198.51.100.9/32", "dev", testlab::ProbeLab::kClientInterface});
  // A new veth pair exists but has no IPv4 address, which must be told apart from a missing
  // interface.
  lab.client.execOrThrow(
      {"ip", "link", "add", "h3bare", "type", "veth", "peer", "name", "h3bare1"});

  std::optional<std::vector<IPv4Address>> veth, loopback, bare, missing;
  // The system lists only the calling namespace's interfaces.
  lab.client.run([&] {
    veth = InterfaceAddresses::ipv4(testlab::ProbeLab::kClientInterface);
    loopback = InterfaceAddresses::ipv4("lo");
    bare = InterfaceAddresses::ipv4("h3bare");
    missing = InterfaceAddresses::ipv4("h3missing");
  });
  // The order counts: the lab's own address was there before the added one.
  EXPECT_EQ(veth, (std::vector<IPv4Address>{testlab::ProbeLab::clientAddress(),
                                            *IPv4Address::parse("198.51.100.9")}));
  EXPECT_EQ(loopback, (std::vector<IPv4Address>{*IPv4Address::parse("127.0.0.1")}));
  EXPECT_EQ(bare, std::vector<IPv4Address>{}) << "an interface without IPv4 addresses";
  EXPECT_EQ(missing, std::nullopt);
}

}  // namespace
}  // namespace pelorin::interface_addresses_test
