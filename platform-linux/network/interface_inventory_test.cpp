/*
 * Exercises the choice of the physical network, and the JSON parsers that feed it, without
 * touching the host. The fixture fills a temporary sysfs tree and loads recorded listings of
 * addresses and routes; its helper passes them to the choice together with two stub lookups that
 * log which device was asked. A test then edits the links or routes in place and chooses again,
 * checking the result and also whether a lookup was needed at all. The pieces for default routes
 * and addresses are tested directly, and a second recording covers a veth declared physical by
 * setting.
 */
#include "platform-linux/network/interface_inventory.h"

#include <gtest/gtest.h>

#include "platform-linux/network/network_test_support.h"

namespace pelorin::interface_inventory_test {
namespace {

// The text must be a valid IPv4 address, because the parsed optional is dereferenced without a
// check; pass literals only.
IPv4Address address(const char* text) {
  return *IPv4Address::parse(text);
}

// googletest builds a new fixture for each TEST_F, so a test may change links, routes or the
// classifier without affecting the next one.
class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    addSysfsInterface(sysfs, "eth0", "1\n", true);
    // wlan0 differs from eth0 only in the extra last argument, and the tests expect "Wi-Fi" for it
    // where eth0 gives "Ethernet".
    addSysfsInterface(sysfs, "wlan0", "1\n", true, true);
    addSysfsInterface(sysfs, "usb0", "1\n", true);
    addSysfsInterface(sysfs, "wg0", "65534\n", false);
    // The classifier has to look at the tree just filled; otherwise the outcome would depend on
    // the interfaces of the machine running the test.
    classifier.root = sysfs.path().string();
    links = *IPAddressLink::parseList(testlab::readWholeFile("testdata/laptop_addr.json"));
    routes = *IPRouteEntry::parseList(testlab::readWholeFile("testdata/laptop_routes.json"));
  }

  std::optional<PhysicalNetwork> choose(const std::optional<ResolvedDNSData>& dns) {
    return InterfaceInventory::choosePhysical(
        links, routes, dns, classifier,
        [this](const std::string& device) {
          gatewayAsked.push_back(device);
          return std::optional<IPv4Address>(address("192.0.2.254"));
        },
        [this](const std::string& device) {
          dnsAsked.push_back(device);
          return std::vector<IPv4Address>{address("192.0.2.53")};
        });
  }

  testlab::TempDirectory sysfs;
  LinuxInterfaceClassifier classifier;
  std::vector<IPAddressLink> links;
  std::vector<IPRouteEntry> routes;
  // These logs grow over every choose() call of one test, so an expected list covers the calls
  // before it too.
  std::vector<std::string> gatewayAsked, dnsAsked;
};

TEST_F(InventoryTest, ReadsFieldsLenientlyFromRecordedOutput) {
  ASSERT_EQ(links.size(), 6u);
  EXPECT_EQ(links[1].index, 2) << "\"ifindex\": \"2\"";
  EXPECT_FALSE(links[1].addresses[0].isSecondary) << "\"secondary\": \"yes\" is no boolean";
  EXPECT_EQ(links[1].addresses[1].prefixLength, 24) << "\"prefixlen\": \"24\"";
  // The sixth link has neither flags nor addresses, yet it stays in the list, so the indexes used
  // by the other tests hold.
  EXPECT_EQ(links[5].name, "7");
  EXPECT_TRUE(links[5].flags.empty());
  EXPECT_TRUE(links[5].addresses.empty());
  EXPECT_EQ(routes[0].type, 1);
  EXPECT_EQ(routes[0].metric, 600);
  EXPECT_EQ(routes[2].proto, 157);
  EXPECT_EQ(routes[0].table, 254) << "\"table\" left out for the main table";

  // An empty array is a readable, empty listing, even with white space around it. An object, plain
  // text, an array holding a non-object and a trailing comma each make the whole output
  // unreadable.
  const std::pair<const char*, bool> lists[] = {
      {"  []\n", true},
      {"{}", false},
      {"Error: ip failed", false},
      {"[1]", false},
      {"[{\"ifname\": \"a\"},]", false},
  };
  for (const auto& [text, readable] : lists) {
    EXPECT_EQ(IPAddressLink::parseList(text).has_value(), readable) << text;
    EXPECT_EQ(IPRouteEntry::parseList(text).has_value(), readable) << text;
  }
}

TEST_F(InventoryTest, ChoosesTheWiredLinkByMetricWithItsPreferredSource) {
  ResolvedDNSData dns{{address("1.1.1.1")}, {{2, {address("192.0.2.1")}}}};
  const auto network = choose(dns);
  ASSERT_TRUE(network);
  EXPECT_EQ(network->interface, "eth0");
  EXPECT_EQ(network->serviceID, "eth0");
  EXPECT_EQ(network->serviceName, "Ethernet");
  EXPECT_EQ(network->address, address("192.0.2.7")) << "the route's preferred source";
  EXPECT_EQ(network->subnet, (IPv4Subnet{address("192.0.2.7"), 24}));
  EXPECT_EQ(network->router, address("192.0.2.1"));
  EXPECT_EQ(network->dnsServers, std::vector<IPv4Address>{address("192.0.2.1")});
  EXPECT_EQ(network->dhcpDNSServers, network->dnsServers);
  // Empty logs show that the lookups are fallbacks: with a router in the routes and servers for
  // the link, neither is called.
  EXPECT_TRUE(gatewayAsked.empty());
  EXPECT_TRUE(dnsAsked.empty());
}

TEST_F(InventoryTest, FallsBackStepByStep) {
  // Global servers when the link has none; NetworkManager when neither has any.
  EXPECT_EQ(choose(ResolvedDNSData{{address("1.1.1.1")}, {}})->dnsServers,
            std::vector<IPv4Address>{address("1.1.1.1")});
  EXPECT_EQ(choose(ResolvedDNSData{})->dnsServers, std::vector<IPv4Address>{address("192.0.2.53")});
  EXPECT_EQ(choose(std::nullopt)->dnsServers, std::vector<IPv4Address>{address("192.0.2.53")});
  // Three choices were made but only two asked, so the global servers of the first one were
  // enough.
  EXPECT_EQ(dnsAsked, (std::vector<std::string>{"eth0", "eth0"}));

  // The wired link with only a link-local address: Wi-Fi wins.
  links[1].addresses = {{"inet", "169.254.3.3", 16, "global", false}};
  const auto wifi = choose(std::nullopt);
  ASSERT_TRUE(wifi);
  EXPECT_EQ(wifi->interface, "wlan0");
  EXPECT_EQ(wifi->serviceName, "Wi-Fi");
  EXPECT_EQ(wifi->subnet.prefixLength, 25);

  // No default route anywhere: the lowest index, its router from NetworkManager.
  routes.clear();
  // Both eth0 and wlan0 are usable again and no route ranks them, which leaves the index to
  // decide.
  links[1].addresses = {{"inet", "192.0.2.5", 24, "global", false}};
  const auto bare = choose(std::nullopt);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->interface, "eth0");
  EXPECT_EQ(bare->router, address("192.0.2.254"));
  // One entry after five choices: while the default routes were there, the router came from them
  // and nobody was asked.
  EXPECT_EQ(gatewayAsked, std::vector<std::string>{"eth0"});
}

TEST_F(InventoryTest, NeverChoosesADownVirtualOrUnreadableLink) {
  // "UP" alone is not enough for a link to be chosen; the other recorded flags of eth0 are gone.
  links[1].flags = {"UP"};  // cable unplugged
  links[2].operState = "DORMANT";
  EXPECT_FALSE(choose(std::nullopt)) << "usb0 is down, wg0 is not physical";
  links[2].operState.reset();  // counts as UNKNOWN
  EXPECT_EQ(choose(std::nullopt)->interface, "wlan0");
  // An IPv4 prefix ends at 32, so 40 makes the only remaining candidate unusable and the choice
  // comes back empty.
  links[2].addresses[0].prefixLength = 40;  // out of range: no network from it
  EXPECT_FALSE(choose(std::nullopt));
}

TEST(InterfaceInventoryPieces, DefaultRouteAndAddressRules) {
  std::vector<IPRouteEntry> routes(3);
  // The values go by position in the order of the struct's fields (254 is the table, 4 the
  // protocol, 600 the metric), so a field inserted there shifts them.
  routes[0] = {1, "default", "192.0.2.1", "eth0", 254, 4, 600, "192.0.2.9", {}, std::nullopt, {}};
  routes[1] = {1,
               "default",
               std::nullopt,
               std::nullopt,
               254,
               4,
               100,
               std::nullopt,
               {{"192.0.2.2", "eth0"}},
               std::nullopt,
               {}};
  // Metric 10 would be the best of the three, but its gateway does not parse; the route must be
  // passed over and not end the search.
  routes[2] = {1, "default", "not-an-address", "eth0", 254, 4, 10, std::nullopt, {}, std::nullopt,
               {}};
  const auto chosen = InterfaceInventory::defaultRoute("eth0", routes);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->gateway, address("192.0.2.2")) << "from the first next hop; metric 100 wins";
  EXPECT_EQ(chosen->metric, 100);
  EXPECT_FALSE(InterfaceInventory::defaultRoute("eth1", routes));

  const std::vector<IPAddressInfo> addresses = {
      {"inet", "127.0.0.2", 8, "global", false},  {"inet", "0.0.0.0", 0, "global", false},
      {"inet6", "10.0.0.9", 64, "global", false}, {"inet", "10.0.0.4", 24, "link", false},
      {"inet", "10.0.0.5", 24, "global", true},   {"inet", "10.0.0.7", 24, "global", false},
  };
  EXPECT_EQ(InterfaceInventory::chooseAddress(addresses, std::nullopt), address("10.0.0.7"));
  EXPECT_EQ(InterfaceInventory::chooseAddress(addresses, address("10.0.0.5")), address("10.0.0.5"));
  EXPECT_EQ(InterfaceInventory::chooseAddress(addresses, address("10.0.0.4")), address("10.0.0.7"));
  // A secondary address is still better than none.
  EXPECT_EQ(InterfaceInventory::chooseAddress({addresses[4]}, std::nullopt), address("10.0.0.5"));
  EXPECT_FALSE(InterfaceInventory::chooseAddress({addresses[0], addresses[1]}, std::nullopt));
}

}  // namespace
}  // namespace pelorin::interface_inventory_test

namespace pelorin::interface_inventory_test {
namespace {

TEST(InterfaceInventoryRecorded, TheLabClientWithItsVethAssumedPhysical) {
  // Recorded in the routed lab's client namespace (ip -j -4 addr show;
  // ip -4 -j -N -d route show table main): route fields are strings there.
  const auto links =
      IPAddressLink::parseList(testlab::readWholeFile("testdata/lab_client_addr.json"));
  const auto routes =
      IPRouteEntry::parseList(testlab::readWholeFile("testdata/lab_client_routes.json"));
  ASSERT_TRUE(links && routes);
  // With a root that does not exist sysfs can say nothing about the link, so client0 counts as
  // physical only through the list in the second member.
  const LinuxInterfaceClassifier classifier{"/nonexistent", {"client0"}};
  const auto network = InterfaceInventory::choosePhysical(
      *links, *routes, std::nullopt, classifier,
      [](const std::string&) { return std::optional<IPv4Address>(); },
      [](const std::string&) {
        return std::vector<IPv4Address>{IPv4Address::fromOctets(192, 0, 2, 1)};
      });
  ASSERT_TRUE(network);
  EXPECT_EQ(network->interface, "client0");
  EXPECT_EQ(network->subnet, (IPv4Subnet{IPv4Address::fromOctets(192, 0, 2, 2), 24}));
  // The gateway lookup returns nothing here, so this router can only come from the recorded
  // routes.
  EXPECT_EQ(network->router, IPv4Address::fromOctets(192, 0, 2, 1));
  const LinuxInterfaceClassifier plain{"/nonexistent", {}};
  EXPECT_FALSE(InterfaceInventory::choosePhysical(
      *links, *routes, std::nullopt, plain,
      [](const std::string&) { return std::optional<IPv4Address>(); },
      [](const std::string&) { return std::vector<IPv4Address>{}; }))
      << "without the setting a veth is no physical interface";
}

}  // namespace
}  // namespace pelorin::interface_inventory_test
