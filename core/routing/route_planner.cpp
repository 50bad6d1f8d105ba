/*
 * Builds an ordered list of IPv4 routes, with notes, from the physical network, the internal
 * connections and the exit. plan() works phase by phase and hands its candidates to one
 * PlanBuilder, which refuses destinations that must not be routed and settles repeated ones in
 * favour of the first, so moving a phase changes which route wins. Candidates dropped by the
 * address predicates leave no note, while those the builder refuses for a conflict do.
 */
#include "core/routing/route_planner.h"

#include <string>
#include <unordered_map>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

const IPv4Address kBroadcast = IPv4Address::fromOctets(255, 255, 255, 255);

bool inPhysicalSubnet(const PhysicalNetwork& physical, IPv4Address address) {
  return physical.subnet.contains(address);
}

// Holds the plan as it grows, with positions_ giving the first route of each destination. It keeps
// references to the physical network and the texts, so both must outlive the builder.
class PlanBuilder {
 public:
  PlanBuilder(const std::optional<PhysicalNetwork>& physical, const PlatformTexts& texts)
      : physical_(physical), texts_(texts) {}

  // Looks for a conflict first, then for an earlier route to the same destination. Targets are
  // compared, purposes are not: an exit server that is also a direct address goes to the same
  // router twice, so it stays one route with the first purpose and no note.
  void add(const IPv4Network& destination, RouteSpec::Target target, const RoutePurpose& purpose,
           const std::string& label) {
    if (std::optional<std::string> reason = conflictReason(destination)) {
      plan_.notes.push_back(tr("%@ (%@) пропущен: %@", destination.description(), label, *reason));
      return;
    }
    auto found = positions_.find(destination);
    if (found != positions_.end()) {
      const PlannedRoute& first = plan_.routes[found->second];
      if (first.spec.target == target) return;
      plan_.notes.push_back(tr("%@ (%@) уже направлен как «%@»", destination.description(), label,
                               first.purpose.label()));
      return;
    }
    // Must come before the push, as the current size is the index the new route will get.
    positions_.emplace(destination, plan_.routes.size());
    plan_.routes.push_back(PlannedRoute{RouteSpec{destination, std::move(target)}, purpose});
  }

  // A route for a destination whose first planned route is a block: both
  // stay planned, the block behind the route (the route manager keeps it
  // there), so that it takes over the moment the route goes.
  void addInFrontOfBlock(const IPv4Network& destination, RouteSpec::Target target,
                         const RoutePurpose& purpose, const std::string& label) {
    // positions_ keeps pointing at the block, whose index does not change by appending. The
    // conflict check is skipped because the block for this destination already passed it in add().
    // If no block came first, the route goes through add() and can end as a note.
    auto found = positions_.find(destination);
    if (found == positions_.end() ||
        plan_.routes[found->second].spec.target.kind() != RouteSpec::Target::Kind::reject) {
      add(destination, std::move(target), purpose, label);
      return;
    }
    plan_.routes.push_back(PlannedRoute{RouteSpec{destination, std::move(target)}, purpose});
  }

  void note(std::string text) { plan_.notes.push_back(std::move(text)); }

  // Moves the plan out, so it is the last call on a builder.
  RoutePlan take() { return std::move(plan_); }

 private:
  std::optional<std::string> conflictReason(const IPv4Network& destination) const {
    IPv4Address address = destination.address();
    if (IPv4Network::loopback.contains(address) || IPv4Network::multicast.contains(address) ||
        IPv4Network::linkLocal.contains(address) || address == kBroadcast) {
      return tr("служебный адрес");
    }
    if (destination.prefixLength() == 0) return tr("маршрут по умолчанию");
    if (!physical_) return std::nullopt;
    if (destination.prefixLength() == 32 && address == physical_->address) {
      return texts_.flavor == PlatformTexts::Flavor::macOS ? tr("адрес самого Mac")
                                                           : tr("адрес самого компьютера");
    }
    if (destination.prefixLength() == 32 && physical_->router && address == *physical_->router) {
      return tr("роутер физической сети");
    }
    return std::nullopt;
  }

  const std::optional<PhysicalNetwork>& physical_;
  const PlatformTexts& texts_;
  RoutePlan plan_;
  std::unordered_map<IPv4Network, std::size_t> positions_;
};

IPv4Network host(IPv4Address address) {
  return *IPv4Network::checked(address, 32);
}

}  // namespace

namespace RoutePlanner {

const std::array<IPv4Network, 4>& reservedNetworks() {
  static const std::array<IPv4Network, 4> networks{
      *IPv4Network::checked(IPv4Address::fromOctets(0, 0, 0, 0), 8),
      *IPv4Network::checked(IPv4Address::fromOctets(192, 0, 0, 0), 24),
      *IPv4Network::checked(IPv4Address::fromOctets(198, 18, 0, 0), 15),
      *IPv4Network::checked(IPv4Address::fromOctets(240, 0, 0, 0), 4),
  };
  return networks;
}

bool isOffLink(IPv4Address address, const std::optional<PhysicalNetwork>& physical) {
  if (address.isPublic()) return false;
  if (IPv4Network::loopback.contains(address)) return false;
  if (!physical) return true;
  return !inPhysicalSubnet(*physical, address);
}

bool isDirectRoutable(IPv4Address address, const std::vector<IPv4Network>& excluded) {
  if (IPv4Network::loopback.contains(address) || IPv4Network::linkLocal.contains(address) ||
      IPv4Network::multicast.contains(address) || address.isPrivate() || address == kBroadcast) {
    return false;
  }
  for (const IPv4Network& network : reservedNetworks()) {
    if (network.contains(address)) return false;
  }
  for (const IPv4Network& network : excluded) {
    if (network.contains(address)) return false;
  }
  return true;
}

RoutePlan plan(const std::optional<PhysicalNetwork>& physical,
               const std::vector<InternalRouteInput>& internals,
               const std::optional<ExitRouteInput>& exit, const PlatformTexts& texts) {
  PlanBuilder builder(physical, texts);
  const std::optional<IPv4Address> router = physical ? physical->router : std::nullopt;
  // Dereferences physical, so call it only once router is known to be set, which implies a
  // physical network.
  auto outsideSubnet = [&](IPv4Address address) { return !inPhysicalSubnet(*physical, address); };

  // Gateways that go through the exit: into its tunnel, or refused until it is up.
  for (const InternalRouteInput& input : internals) {
    // This phase runs before the plain bypasses, so if two connections share a gateway and one of
    // them goes through the exit, the exit's route wins whatever their order in the list.
    if (!input.viaExit || !input.server) continue;
    // No exit at all is treated like an exit that is down: the gateway is refused rather than
    // reached past the exit.
    if (!exit || !exit->interface) {
      builder.add(host(*input.server), RouteSpec::Target::reject(),
                  RoutePurpose::serverBypass(input.id), tr("шлюз «%@» ждёт выход", input.name));
    } else {
      builder.add(host(*input.server), RouteSpec::Target::interface(*exit->interface),
                  RoutePurpose::serverBypass(input.id), tr("шлюз «%@» через выход", input.name));
    }
  }

  // Gateways past every tunnel, through the physical router.
  if (!internals.empty() && router) {
    for (const InternalRouteInput& input : internals) {
      if (!input.server || input.viaExit) continue;
      // A gateway inside the physical subnet is reached directly and needs no bypass. With a
      // prefix length of 0 no bypass is planned either.
      if (physical->subnet.prefixLength == 0 || !outsideSubnet(*input.server)) continue;
      builder.add(host(*input.server), RouteSpec::Target::gateway(*router),
                  RoutePurpose::serverBypass(input.id), tr("сервер «%@»", input.name));
    }
  }

  // The exit server past every tunnel.
  if (router && exit && exit->endpoint && outsideSubnet(*exit->endpoint)) {
    builder.add(host(*exit->endpoint), RouteSpec::Target::gateway(*router),
                RoutePurpose::serverBypass(exit->id), tr("сервер выхода"));
  }

  for (const InternalRouteInput& input : internals) {
    if (!input.interface) continue;
    for (const IPv4Network& network : input.networks) {
      builder.add(network, RouteSpec::Target::interface(*input.interface),
                  RoutePurpose::tunnel(input.id), "«" + input.name + "»");
    }
  }

  for (const InternalRouteInput& input : internals) {
    if (!input.interface || !input.dnsServer || !isOffLink(*input.dnsServer, physical)) continue;
    builder.add(host(*input.dnsServer), RouteSpec::Target::interface(*input.interface),
                RoutePurpose::tunnelDNS(input.id), "DNS «" + input.name + "»");
  }

  for (const InternalRouteInput& input : internals) {
    if (!input.interface) continue;
    for (IPv4Address address : input.resolved) {
      builder.add(host(address), RouteSpec::Target::interface(*input.interface),
                  RoutePurpose::tunnelResolved(input.id), tr("домен «%@»", input.name));
    }
  }

  for (const InternalRouteInput& input : internals) {
    // Takes the same three sources as the tunnel phases above, now refused. If another connection
    // that is up already routes one of these destinations, its route stays and the reject becomes
    // a note.
    if (!input.blackhole || input.interface) continue;
    std::string label = tr("чёрная дыра «%@»", input.name);
    for (const IPv4Network& network : input.networks) {
      builder.add(network, RouteSpec::Target::reject(), RoutePurpose::blackhole(input.id), label);
    }
    for (IPv4Address address : input.resolved) {
      builder.add(host(address), RouteSpec::Target::reject(), RoutePurpose::blackhole(input.id),
                  label);
    }
    if (input.dnsServer && isOffLink(*input.dnsServer, physical)) {
      builder.add(host(*input.dnsServer), RouteSpec::Target::reject(),
                  RoutePurpose::blackhole(input.id), label);
    }
  }

  if (exit && router) {
    const IPv4Subnet& subnet = physical->subnet;
    std::string directLabel = tr("прямо в интернет");
    for (const IPv4Network& network : exit->directNetworks) {
      if (network.prefixLength() < subnet.prefixLength || outsideSubnet(network.address())) {
        builder.add(network, RouteSpec::Target::gateway(*router), RoutePurpose::direct(),
                    directLabel);
      } else {
        builder.note(tr("%@ (прямо в интернет) и так в локальной сети", network.description()));
      }
    }
    // Networks of internal connections count whether or not their tunnel is up, so a resolved
    // address inside one gets no direct route of its own.
    std::vector<IPv4Network> excluded = exit->internalNetworks;
    for (const InternalRouteInput& input : internals) {
      excluded.insert(excluded.end(), input.networks.begin(), input.networks.end());
    }
    for (IPv4Address address : exit->directResolved) {
      if (!outsideSubnet(address) || !isDirectRoutable(address, excluded)) continue;
      builder.add(host(address), RouteSpec::Target::gateway(*router), RoutePurpose::direct(),
                  directLabel);
    }
    std::string dnsLabel = tr("DNS физической сети");
    for (IPv4Address address : exit->directDNS) {
      // Looser than the test for domain addresses: a private DNS server beyond the subnet still
      // gets its route. Loopback is dropped here because add() would turn it into a note.
      if (!outsideSubnet(address) || IPv4Network::loopback.contains(address)) continue;
      builder.add(host(address), RouteSpec::Target::gateway(*router), RoutePurpose::directDNS(),
                  dnsLabel);
    }
  }

  // The exit's block is planned whenever it is wanted, also while the
  // tunnel is up: it goes in before the tunnel's halves and stays behind
  // them, so that when the kernel drops the halves with a vanished
  // interface nothing leaves past the exit until the engine notices.
  if (exit) {
    if (exit->blackhole) {
      std::string label = tr("чёрная дыра выхода");
      for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf}) {
        builder.add(half, RouteSpec::Target::reject(), RoutePurpose::exitBlackhole(), label);
      }
    }
    if (exit->interface) {
      std::string label = tr("выход");
      for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf}) {
        // Must follow the loop that adds the block, which is recognised only if it is already
        // planned. Where a connection's tunnel route holds a half, both the block and this route
        // end as notes.
        builder.addInFrontOfBlock(half, RouteSpec::Target::interface(*exit->interface),
                                  RoutePurpose::exitWide(), label);
      }
    }
  }

  return builder.take();
}

}  // namespace RoutePlanner

}  // namespace pelorin
