#pragma once

#include <array>
#include <optional>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/platform/physical_network.h"
#include "core/routing/route_plan.h"
#include "core/text/platform_texts.h"

namespace pelorin {

// Which IPv4 routes the running connections need, and why. Pure functions:
// no state, no input or output, safe on any thread.
//
// Precedence is the order of the phases: gateways through the exit, gateway
// and exit-server bypasses, tunnel networks, tunnel DNS, tunnel domain
// addresses, blackholes of internal connections, direct-to-internet routes,
// and last the two exit halves. The first route planned for a destination
// wins; a later one with another target becomes a note. The one exception
// is the exit's block: its two reject halves stay planned, ahead of the
// tunnel's halves, for as long as the block is wanted.
namespace RoutePlanner {

RoutePlan plan(const std::optional<PhysicalNetwork>& physical,
               const std::vector<InternalRouteInput>& internals,
               const std::optional<ExitRouteInput>& exit, const PlatformTexts& texts);

// A private DNS server that the physical link does not reach: neither
// public nor loopback, and outside the physical subnet (or no physical
// network at all).
bool isOffLink(IPv4Address address, const std::optional<PhysicalNetwork>& physical);

// Whether the address may get a route past the exit: not loopback,
// link-local, multicast, private, broadcast, reserved, nor inside one of the
// excluded networks.
bool isDirectRoutable(IPv4Address address, const std::vector<IPv4Network>& excluded);

// Networks that never get a direct route: 0.0.0.0/8, 192.0.0.0/24,
// 198.18.0.0/15 and 240.0.0.0/4.
const std::array<IPv4Network, 4>& reservedNetworks();

}  // namespace RoutePlanner

}  // namespace pelorin
