#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"
#include "core/net/ipv4_subnet.h"

namespace pelorin {

class JSONReader;

// The network the computer reaches the internet through, as the network
// probe reports it.
struct PhysicalNetwork {
  std::string serviceID;              // the network service (connection) behind the interface
  std::string serviceName;            // its display name
  std::string interface;              // the physical interface
  IPv4Address address;                // the interface's IPv4 address
  IPv4Subnet subnet;                  // that address with its prefix length
  std::optional<IPv4Address> router;  // the default router, when there is one
  std::vector<IPv4Address> dnsServers;
  std::vector<IPv4Address> dhcpDNSServers;

  // "name (interface) address", then " через %@" with the router when there
  // is one.
  std::string description() const;

  // Whether `current` is the network remembered in `remembered`: the same
  // interface, address, subnet and router. Service and DNS servers do not
  // count, so a change of DNS servers alone is no change of network.
  // Nothing remembered is never the same.
  static bool sameNetwork(const std::optional<PhysicalNetwork>& remembered,
                          const PhysicalNetwork& current);

  // Every key but "router" is required; "router" is left out when absent.
  JSONValue toJSON(JSONDates dates) const;
  static PhysicalNetwork fromJSON(const JSONReader& reader);

  friend bool operator==(const PhysicalNetwork&, const PhysicalNetwork&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::PhysicalNetwork> {
  std::size_t operator()(const pelorin::PhysicalNetwork& network) const noexcept;
};
