/*
 * Answers questions about a table of kernel routes held in memory: whether a requested route is
 * there, which entries hold a network, and where traffic for an address goes. `contains` relies on
 * `matches`, both in the table and in the index, so the two give the same answer, and `lookup`
 * reshapes what `bestRoute` picks. Scoped entries are skipped on each of these paths, and a new
 * query has to skip them too. Table queries return copies, while the index keeps pointers into the
 * entries.
 */
#include "core/platform/routing_table.h"

#include <algorithm>

namespace pelorin {

std::string KernelRoute::defaultLabel(const IPv4Network& destination) {
  return destination.description();
}

std::string KernelRoute::defaultGatewayLabel(const std::optional<IPv4Address>& nextHop,
                                             const std::string& interface) {
  return nextHop ? nextHop->description() : interface;
}

KernelRoute KernelRoute::of(const RouteSpec& spec) {
  KernelRoute route;
  route.destination = spec.destination;
  // A gateway spec names no interface, so that field stays empty. Such an entry therefore differs
  // under == from one with the same next hop and an interface filled in; `matches` is the
  // comparison to use.
  switch (spec.target.kind()) {
    case RouteSpec::Target::Kind::interface:
      route.kind = Kind::link;
      route.interface = spec.target.interfaceName();
      break;
    case RouteSpec::Target::Kind::gateway:
      route.kind = Kind::gateway;
      route.nextHop = spec.target.gatewayAddress();
      break;
    case RouteSpec::Target::Kind::reject:
      route.kind = Kind::reject;
      break;
  }
  // The labels come last because they are derived from the fields set above. For a reject route
  // neither next hop nor interface is set, so its gateway label is empty.
  route.label = defaultLabel(route.destination);
  route.gatewayLabel = defaultGatewayLabel(route.nextHop, route.interface);
  return route;
}

bool RoutingTable::matches(const KernelRoute& entry, const RouteSpec& spec) {
  using TargetKind = RouteSpec::Target::Kind;
  if (entry.isScoped || entry.destination != spec.destination) return false;
  switch (spec.target.kind()) {
    case TargetKind::interface:
      // The entry need not be a link: a gateway entry leaving through eth0 also satisfies an
      // interface target eth0. Reject entries can carry an interface as well, hence the check of
      // the kind.
      return entry.interface == spec.target.interfaceName() &&
             entry.kind != KernelRoute::Kind::reject;
    case TargetKind::gateway:
      // An entry without a next hop equals no address here, not even 0.0.0.0.
      return entry.nextHop == spec.target.gatewayAddress() &&
             entry.kind != KernelRoute::Kind::reject;
    case TargetKind::reject:
      return entry.kind == KernelRoute::Kind::reject;
  }
  return false;
}

bool RoutingTable::contains(const RouteSpec& spec) const {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const KernelRoute& entry) { return matches(entry, spec); });
}

RoutingTableIndex::RoutingTableIndex(const RoutingTable& table) {
  byDestination_.reserve(table.entries.size());
  // The loop variable must be a reference, since its address is stored; a copy would be gone after
  // its turn.
  for (const KernelRoute& entry : table.entries)
    if (!entry.isScoped) byDestination_.emplace(entry.destination, &entry);
}

bool RoutingTableIndex::contains(const RouteSpec& spec) const {
  // One destination may have several entries, such as a reject route beside another one. An
  // unknown destination gives an empty range, and the answer is false.
  auto [first, last] = byDestination_.equal_range(spec.destination);
  return std::any_of(first, last,
                     [&](const auto& found) { return RoutingTable::matches(*found.second, spec); });
}

std::vector<KernelRoute> RoutingTable::routesTo(const IPv4Network& destination) const {
  std::vector<KernelRoute> found;
  for (const KernelRoute& entry : entries)
    if (!entry.isScoped && entry.destination == destination) found.push_back(entry);
  return found;
}

std::optional<KernelRoute> RoutingTable::bestRoute(IPv4Address address) const {
  const KernelRoute* best = nullptr;
  for (const KernelRoute& entry : entries) {
    if (entry.isScoped) continue;
    const IPv4Network& destination = entry.destination;
    bool matches = destination.prefixLength() == 0 ? destination.address().value == 0
                                                   : destination.contains(address);
    if (!matches) continue;
    // The strict comparison keeps the earlier entry on a tie: after a /8, a first /16 takes over,
    // and a second /16 does not, as 16 > 16 is false.
    if (best == nullptr || destination.prefixLength() > best->destination.prefixLength())
      best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<RouteLookup> RoutingTable::lookup(IPv4Address address) const {
  auto best = bestRoute(address);
  if (!best) return std::nullopt;
  RouteLookup result;
  // Set even when the text is empty, so a lookup that found a route has its interface and label
  // present.
  result.interface = best->interface;
  if (best->kind == KernelRoute::Kind::gateway && best->nextHop)
    result.gateway = best->nextHop->description();
  result.isReject = best->kind == KernelRoute::Kind::reject;
  result.label = best->label;
  return result;
}

}  // namespace pelorin

std::size_t std::hash<pelorin::KernelRoute>::operator()(
    const pelorin::KernelRoute& route) const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<pelorin::IPv4Network>{}(route.destination));
  mix(static_cast<std::size_t>(route.kind));
  mix(std::hash<std::string>{}(route.interface));
  mix(route.nextHop ? std::hash<pelorin::IPv4Address>{}(*route.nextHop) : 0x51ed27);
  mix(route.isScoped ? 1 : 2);
  mix(std::hash<std::string>{}(route.label));
  mix(std::hash<std::string>{}(route.gatewayLabel));
  return seed;
}
