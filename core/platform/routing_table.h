#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/platform/route_lookup.h"
#include "core/platform/route_spec.h"

namespace pelorin {

// One entry of the kernel's routing table as the core sees it.
struct KernelRoute {
  enum class Kind : unsigned char {
    link,     // the destination is on the link of `interface`
    gateway,  // reached through `nextHop`
    reject,   // traffic to the destination is refused or dropped
  };

  IPv4Network destination;
  Kind kind = Kind::link;
  std::string interface;
  std::optional<IPv4Address> nextHop;
  // The entry takes no part in the system's ordinary choice of route; every
  // query of the core ignores it.
  bool isScoped = false;
  std::string label;         // names the route in messages
  std::string gatewayLabel;  // names where it leads in messages

  // The labels a manager uses when it has none of its own: the destination's
  // text (a /32 as the bare address), and the next hop's dotted address or,
  // without one, the interface name.
  static std::string defaultLabel(const IPv4Network& destination);
  static std::string defaultGatewayLabel(const std::optional<IPv4Address>& nextHop,
                                         const std::string& interface);
  // The entry a route of that spec makes, with the default labels.
  static KernelRoute of(const RouteSpec& spec);

  friend bool operator==(const KernelRoute&, const KernelRoute&) = default;
};

// The kernel's routes in the order the manager read them; on a tie the
// earlier entry wins.
struct RoutingTable {
  std::vector<KernelRoute> entries;

  // Whether an unscoped entry has exactly the spec's destination and a
  // matching target: an interface target matches a non-reject entry on that
  // interface; a gateway target a non-reject entry with that next hop; a
  // reject target a reject entry. The core's one matching rule between a
  // spec and a kernel route.
  bool contains(const RouteSpec& spec) const;
  // That rule for one entry.
  static bool matches(const KernelRoute& entry, const RouteSpec& spec);

  // The unscoped entries for exactly that network, in table order.
  std::vector<KernelRoute> routesTo(const IPv4Network& destination) const;

  // The unscoped entry with the longest prefix that contains the address
  // (a /0 entry only when its address is 0.0.0.0); the earlier on a tie.
  std::optional<KernelRoute> bestRoute(IPv4Address address) const;

  // `bestRoute` as a lookup: the gateway only for a gateway entry with a
  // next hop.
  std::optional<RouteLookup> lookup(IPv4Address address) const;

  friend bool operator==(const RoutingTable&, const RoutingTable&) = default;
};

// A table's unscoped entries by destination, for asking `contains` of many
// specs: each question looks only at the entries for its destination, not
// at the whole table (with a large direct list both have a hundred
// thousand entries). It refers to the table's entries: the table outlives
// it, unchanged.
class RoutingTableIndex {
 public:
  explicit RoutingTableIndex(const RoutingTable& table);
  bool contains(const RouteSpec& spec) const;

 private:
  std::unordered_multimap<IPv4Network, const KernelRoute*> byDestination_;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::KernelRoute> {
  std::size_t operator()(const pelorin::KernelRoute& route) const noexcept;
};
