#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/dns_lookup.h"
#include "core/platform/interface_traffic.h"
#include "core/platform/physical_network.h"
#include "core/platform/routing_table.h"

namespace pelorin {

// Addresses of interfaces read ahead of the checks that look at them, by
// interface name, as `NetworkProbing::interfaceAddresses` answered.
using InterfaceAddressReadings = std::map<std::string, std::optional<std::vector<IPv4Address>>>;

// Everything the engine measures on the network. Every operation blocks its
// thread (for up to its time limit) and may be called from several threads
// at once; none fails: each answers none or no instead.
class NetworkProbing {
 public:
  virtual ~NetworkProbing() = default;

  // The physical network, or none when the computer has no usable one.
  virtual std::optional<PhysicalNetwork> physicalNetwork() = 0;

  // The same answer as `physicalNetwork`; `early` may be told the network
  // before that, as soon as its interface, address, subnet and router are
  // known and while its DNS servers are still being asked for (they may then
  // be missing from what `early` gets). `early` is called at most once, on
  // the probing thread, before the return; not at all when nothing is known
  // early (as here).
  virtual std::optional<PhysicalNetwork> physicalNetworkRoutingFirst(
      const std::function<void(const PhysicalNetwork&)>& early) {
    (void)early;
    return physicalNetwork();
  }

  // The interface's IPv4 addresses, or none when no interface has that name.
  virtual std::optional<std::vector<IPv4Address>> interfaceAddresses(
      const std::string& interface) = 0;

  // Packets received and sent since the interface appeared, or none.
  virtual std::optional<InterfaceTraffic> packetCounters(const std::string& interface) = 0;

  // One A query to the server's port 53 from a socket bound to the
  // interface, so it travels over that network whatever routes a tunnel
  // installed.
  virtual DNSLookup queryDNS(const std::string& name, IPv4Address server,
                             const std::string& interface, double timeLimitSeconds) = 0;

  // Milliseconds until the echo reply came, or none without an answer.
  virtual std::optional<double> ping(IPv4Address address,
                                     const std::optional<std::string>& interface) = 0;

  // Yes when one echo request of exactly `packetSize` bytes (the whole IPv4
  // packet: 20 bytes of IP header, 8 of ICMP header and the payload), sent
  // with fragmentation forbidden, was answered within the limit.
  virtual bool pingWithLimit(IPv4Address address, int packetSize, const std::string& interface,
                             double timeLimitSeconds) = 0;

  // Yes when a TCP connection opened from the interface; it is closed at once.
  virtual bool tcpProbe(IPv4Address address, std::uint16_t port, const std::string& interface,
                        double timeLimitSeconds) = 0;

  // The external IPv4 address that public address-echo services see for
  // requests sent through the interface, their names resolved through the
  // given DNS servers; none when no service answered.
  virtual std::optional<IPv4Address> externalAddress(
      const std::string& interface, const std::vector<IPv4Address>& dnsServers) = 0;

  // Whether the name denotes a physical network interface.
  virtual bool isPhysicalInterface(const std::string& interface) = 0;

  // The routes through which other VPN software captures all traffic.
  virtual std::vector<KernelRoute> foreignVPNRoutes(
      const RoutingTable& table, const std::set<std::string>& physicalInterfaces) = 0;
};

// The interface's addresses as read ahead in `read`, or read now when it
// holds none for the interface.
inline std::optional<std::vector<IPv4Address>> interfaceAddressesRead(
    NetworkProbing& network, const InterfaceAddressReadings* read, const std::string& interface) {
  if (read) {
    if (const auto found = read->find(interface); found != read->end()) return found->second;
  }
  return network.interfaceAddresses(interface);
}

}  // namespace pelorin
