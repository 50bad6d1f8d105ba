/*
 * Checks the classification of network changes with a table of remembered reading, current reading
 * and exit view. The rows are variations of one Wi-Fi network, so the field altered in a row is
 * what decides its result.
 */
#include "core/engine/physical_network_change.h"

#include <gtest/gtest.h>

namespace pelorin::physical_network_change_test {
namespace {

PhysicalNetwork wifi() {
  PhysicalNetwork network;
  network.serviceID = network.serviceName = network.interface = "wlan0";
  network.address = IPv4Address::fromOctets(192, 168, 1, 10);
  network.subnet = IPv4Subnet{network.address, 24};
  network.router = IPv4Address::fromOctets(192, 168, 1, 1);
  // Both lists start out equal, so a row that changes only one of them also tests the case where
  // the DHCP list does not follow.
  network.dnsServers = network.dhcpDNSServers = {IPv4Address::fromOctets(192, 168, 1, 1)};
  return network;
}

TEST(PhysicalNetworkChange, ClassifiesEachKindOfChange) {
  ExitDNSView relay{true, false, ExitDNSMode::relay, {IPv4Address::fromOctets(198, 51, 100, 53)}};
  PhysicalNetwork ethernet = wifi();
  // Service names, subnet and router stay those of the Wi-Fi network; a different interface and
  // address are enough for a move.
  ethernet.interface = "eth0";
  ethernet.address = IPv4Address::fromOctets(192, 168, 1, 20);
  PhysicalNetwork renamed = wifi();
  renamed.serviceName = "Дом";
  PhysicalNetwork ownDNS = wifi();
  // Both lists change together, so both are put back before the comparison with the remembered
  // network.
  ownDNS.dnsServers = ownDNS.dhcpDNSServers = {IPv4Address::fromOctets(127, 0, 0, 1)};
  PhysicalNetwork otherDNS = wifi();
  otherDNS.dnsServers = {IPv4Address::fromOctets(192, 0, 2, 53)};
  struct Row {
    const char* name;
    std::optional<PhysicalNetwork> remembered, current;
    std::optional<ExitDNSView> exit;
    PhysicalChange change;
  };
  // The two rows with altered exit flags can leave the servers empty, because the flags end the
  // test before any server is looked at.
  const Row rows[] = {
      {"nothing before and now", std::nullopt, std::nullopt, std::nullopt,
       PhysicalChange::unchanged},
      {"the same", wifi(), wifi(), relay, PhysicalChange::unchanged},
      {"appeared", std::nullopt, wifi(), std::nullopt, PhysicalChange::moved},
      {"went away", wifi(), std::nullopt, std::nullopt, PhysicalChange::moved},
      {"wifi to ethernet", wifi(), ethernet, std::nullopt, PhysicalChange::moved},
      {"another name", wifi(), renamed, std::nullopt, PhysicalChange::sameAttachment},
      {"the relay's own DNS", wifi(), ownDNS, relay, PhysicalChange::ownExitDNS},
      {"own DNS without the exit's settings", wifi(), ownDNS,
       ExitDNSView{false, false, ExitDNSMode::relay, {}}, PhysicalChange::sameAttachment},
      {"own DNS with a scoped exit DNS", wifi(), ownDNS,
       ExitDNSView{true, true, ExitDNSMode::relay, {}}, PhysicalChange::sameAttachment},
      {"someone else's DNS", wifi(), otherDNS, relay, PhysicalChange::sameAttachment},
      {"the exit's servers in direct mode", wifi(),
       [] {
         PhysicalNetwork n = wifi();
         n.dnsServers = n.dhcpDNSServers = {IPv4Address::fromOctets(198, 51, 100, 53)};
         return n;
       }(),
       ExitDNSView{true, false, ExitDNSMode::direct, {IPv4Address::fromOctets(198, 51, 100, 53)}},
       PhysicalChange::ownExitDNS},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(classifyPhysicalChange(row.remembered, row.current, row.exit), row.change)
        << row.name;
  }
}

}  // namespace
}  // namespace pelorin::physical_network_change_test
