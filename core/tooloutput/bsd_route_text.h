#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/ipv4_network.h"
#include "core/platform/route_lookup.h"
#include "core/platform/routing_table.h"

// Readers of the BSD route tools' output: the netstat listing of the
// routing table and the route command's query for one destination. They
// key on the tools' untranslated English words and skip what they do not
// understand.
namespace pelorin::BSDRouteText {

// The destination texts that stand for all traffic in a BSD routing table:
// "default", "0/1", "128.0/1", "0.0.0.0/1", "128.0.0.0/1", "0.0.0.0", "0/0".
const std::set<std::string>& defaultDestinations();

// A destination column: "default", or dotted numbers (missing ones count as
// 0) with an optional "/prefix"; without a prefix, four numbers are a host
// and fewer take the old class prefix of the first byte (8, 16 or 24). None
// for anything else, or when host bits are set (10.1 is none, 10.1/16 is
// 10.1.0.0/16).
std::optional<IPv4Network> network(std::string_view destination);

// The IPv4 routes of `netstat -rn -f inet`: the rows after the
// "Destination" header and before an "Internet6:" section.
std::vector<KernelRoute> routingTable(std::string_view output);

// The answer of `route -n get <address>`, or none without a destination line.
std::optional<RouteLookup> lookup(std::string_view output);

// The routes with which another VPN program sends all traffic into its own
// interface: an all-traffic destination, not scoped, on an interface that is
// neither physical, nor in `physicalInterfaces`, nor a loopback ("lo...").
std::vector<KernelRoute> foreignVPNRoutes(const std::vector<KernelRoute>& routes,
                                          const std::set<std::string>& physicalInterfaces);

}  // namespace pelorin::BSDRouteText
