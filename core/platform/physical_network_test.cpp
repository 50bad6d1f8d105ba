/*
 * Checks the JSON form, the description, the comparison of networks and the use as a hash key.
 * Each test starts from the one sample network and changes a copy, so a failing expectation points
 * at the field just changed. Addresses come from text through a small helper, and decoding goes
 * through another that fixes the date mode.
 */
#include "core/platform/physical_network.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/json/json_reader.h"
#include "core/text/language_scope.h"

namespace pelorin::physical_network_test {
namespace {

// The parse result is dereferenced unchecked, so pass only valid addresses.
IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

// The two DNS lists differ on purpose: if writing or reading mixed them up, the round trip would
// show it.
PhysicalNetwork office() {
  PhysicalNetwork network;
  network.serviceID = "uuid-1";
  network.serviceName = "Wired";
  network.interface = "eth0";
  network.address = ip("192.0.2.10");
  network.subnet = IPv4Subnet{ip("192.0.2.10"), 24};
  network.router = ip("192.0.2.1");
  network.dnsServers = {ip("192.0.2.53"), ip("198.51.100.53")};
  network.dhcpDNSServers = {ip("192.0.2.53")};
  return network;
}

PhysicalNetwork read(const JSONValue& value) {
  return PhysicalNetwork::fromJSON(JSONReader(value, JSONDates::secondsSince1970));
}

TEST(PhysicalNetwork, JSONRoundTrip) {
  PhysicalNetwork network = office();
  JSONValue json = network.toJSON(JSONDates::secondsSince1970);
  EXPECT_EQ(json, JSONValue::parse(R"({"address":"192.0.2.10","dhcpDNSServers":["192.0.2.53"],
      "dnsServers":["192.0.2.53","198.51.100.53"],"interface":"eth0","router":"192.0.2.1",
      "serviceID":"uuid-1","serviceName":"Wired","subnet":{"address":"192.0.2.10","prefixLength":24}})"));
  EXPECT_EQ(read(json), network);
}

TEST(PhysicalNetwork, WithoutRouter) {
  PhysicalNetwork network = office();
  network.router.reset();
  JSONValue json = network.toJSON(JSONDates::secondsSince1970);
  EXPECT_FALSE(json.contains("router"));
  EXPECT_EQ(read(json), network);
  // An explicit null must read like the missing key.
  json["router"] = nullptr;
  EXPECT_EQ(read(json), network);
  // Needs no language scope, since only the router part is translated.
  EXPECT_EQ(network.description(), "Wired (eth0) 192.0.2.10");
}

TEST(PhysicalNetwork, EveryKeyButRouterIsRequired) {
  for (const char* key : {"serviceID", "serviceName", "interface", "address", "subnet",
                          "dnsServers", "dhcpDNSServers"}) {
    // Built afresh on each pass, so exactly one key is missing at a time.
    JSONValue json = office().toJSON(JSONDates::secondsSince1970);
    json.erase(key);
    EXPECT_THROW(read(json), JSONDecodeError) << key;
  }
}

TEST(PhysicalNetwork, DescriptionNamesTheRouter) {
  {
    // The inner block ends the Russian scope before the English one begins.
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(office().description(), "Wired (eth0) 192.0.2.10 через 192.0.2.1");
  }
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(office().description(), "Wired (eth0) 192.0.2.10 via 192.0.2.1");
}

TEST(PhysicalNetwork, SameNetworkIgnoresServiceAndDNS) {
  PhysicalNetwork base = office();
  EXPECT_FALSE(PhysicalNetwork::sameNetwork(std::nullopt, base));
  EXPECT_TRUE(PhysicalNetwork::sameNetwork(base, base));

  PhysicalNetwork changed = base;
  changed.dnsServers = {ip("9.9.9.9")};
  changed.dhcpDNSServers.clear();
  changed.serviceName = "Other";
  changed.serviceID = "uuid-2";
  // Four fields differ here at once, and the network still counts as the same.
  EXPECT_TRUE(PhysicalNetwork::sameNetwork(base, changed));

  changed = base;
  changed.router = ip("192.0.2.2");
  EXPECT_FALSE(PhysicalNetwork::sameNetwork(base, changed));
  // A router lost altogether is checked apart from a router replaced by another.
  changed.router.reset();
  EXPECT_FALSE(PhysicalNetwork::sameNetwork(base, changed));
  // Back to the base before each further change, so that the earlier one cannot be what makes the
  // comparison fail.
  changed = base;
  changed.subnet.prefixLength = 25;
  EXPECT_FALSE(PhysicalNetwork::sameNetwork(base, changed));
  changed = base;
  changed.interface = "wlan0";
  EXPECT_FALSE(PhysicalNetwork::sameNetwork(base, changed));
}

TEST(PhysicalNetwork, EqualityAndHashingCoverEveryField) {
  std::unordered_set<PhysicalNetwork> set = {office()};
  EXPECT_TRUE(set.contains(office()));
  PhysicalNetwork other = office();
  other.dhcpDNSServers.push_back(ip("192.0.2.54"));
  // Lookup ends with `==`, so even a hash collision could not make the set report the changed
  // network as present.
  EXPECT_FALSE(set.contains(other));
  other = office();
  // The same two servers in the other order, which matters because the first server is not
  // interchangeable with the second under `==`.
  std::swap(other.dnsServers[0], other.dnsServers[1]);
  EXPECT_NE(other, office()) << "lists compare in order";
}

}  // namespace
}  // namespace pelorin::physical_network_test
