/*
 * Answers questions about one reading of the kernel's routes and policy rules: what to show, which
 * traffic a table sees, and which routes the program owns or still needs. A reading can come from
 * ip's JSON through read(); the other functions take the lists as arguments and keep nothing
 * between calls. Two ideas run through them: an entry is the program's own when it carries
 * LinuxRouting::routeProtocol, and a table matters to all traffic when a catch-all rule reaches it
 * before the main table's rule. The wanted and installed sets are built in the same form so that
 * they can be compared.
 */
#include "platform-linux/routes/route_snapshot.h"

#include <algorithm>

#include "core/base/hasher.h"
#include "core/text/l10n.h"

// Lets ScopedRoute live in an unordered_set. Equal routes must hash alike, so a field added here
// has to take part in their equality too. A route without a gateway passes an empty optional, not
// some address.
std::size_t std::hash<pelorin::ScopedRoute>::operator()(
    const pelorin::ScopedRoute& route) const noexcept {
  return pelorin::Hasher()
      .add(std::hash<pelorin::IPv4Network>{}(route.destination))
      .add(route.device)
      .add(route.gateway ? std::optional<std::uint32_t>(route.gateway->value) : std::nullopt)
      .add(route.metric)
      .value();
}

namespace pelorin {

namespace {

constexpr std::int64_t kLocalTable = 255;

// An entry without a protocol compares unequal to the number, so it is not the program's own.
bool isOwn(const std::optional<std::int64_t>& proto) {
  return proto == LinuxRouting::routeProtocol;
}

// A multipath route has no gateway of its own, so its first hop speaks for it and the others are
// not looked at. The result is empty too when that hop has no gateway.
std::optional<std::string> effectiveGateway(const IPRouteEntry& route) {
  if (route.gateway) return route.gateway;
  if (!route.nexthops.empty()) return route.nexthops.front().gateway;
  return std::nullopt;
}

// Works as effectiveGateway does: a route over link0 and link1 counts as one over link0.
std::optional<std::string> effectiveDevice(const IPRouteEntry& route) {
  if (route.device) return route.device;
  if (!route.nexthops.empty()) return route.nexthops.front().device;
  return std::nullopt;
}

// Every condition of a rule that sends all traffic to its table, but the
// suppress_prefixlength one.
bool catchAllApartFromSuppress(const IPRuleEntry& rule) {
  // Each selector that narrows a rule rules it out, with two exceptions. Input interface "lo" is
  // accepted, as it stands for traffic the machine itself sends, and a mark is accepted when
  // negated, since "not fwmark X" takes everything but the marked packets. Callers judge
  // suppressPrefixLength themselves.
  return rule.table && !rule.action && !rule.gotoPriority && !rule.isL3Master &&
         (!rule.source || *rule.source == "all") && !rule.sourceLength &&
         (!rule.destination || *rule.destination == "all") &&
         (!rule.inputInterface || *rule.inputInterface == "lo") && !rule.outputInterface &&
         (!rule.fwmark || rule.isNegated) && !rule.hasPacketSelector;
}

// The main table's type 1 routes that are not the program's own. The pointers lead into `routes`,
// which must stay alive and unchanged while they are used.
std::vector<const IPRouteEntry*> mainCandidates(const std::vector<IPRouteEntry>& routes) {
  std::vector<const IPRouteEntry*> candidates;
  for (const IPRouteEntry& route : routes) {
    if (route.table == LinuxRouting::mainTable && !isOwn(route.proto) && route.type == 1)
      candidates.push_back(&route);
  }
  return candidates;
}

}  // namespace

std::optional<IPv4Network> RouteSnapshot::destinationNetwork(std::string_view text) {
  if (text == "default") return IPv4Network::checked(IPv4Address{}, 0);
  return IPv4Network::parse(text);
}

std::variant<RouteSnapshot, std::string> RouteSnapshot::read(const CommandResult& routeListing,
                                                             const CommandResult& ruleListing) {
  std::optional<std::vector<IPRouteEntry>> routes;
  std::optional<std::vector<IPRuleEntry>> rules;
  // The output of a command that failed is not parsed, so its list stays empty and the reading
  // fails below.
  if (routeListing.status == 0) routes = IPRouteEntry::parseList(routeListing.output);
  if (ruleListing.status == 0) rules = IPRuleEntry::parseList(ruleListing.output);
  // Both lists or neither: routes without their rules could not tell which tables all traffic
  // reaches. Otherwise the result is a message carrying what both commands printed.
  if (routes && rules) return RouteSnapshot{std::move(*routes), std::move(*rules)};
  return tr("ip не отдал таблицы маршрутов, берётся прошлое чтение: %@ %@",
            routeListing.shownOutput(), ruleListing.shownOutput());
}

RouteSnapshot::Target RouteSnapshot::kernelTarget(const IPRouteEntry& route) {
  // Rejects come first because they lead nowhere, whatever device they name: they are shown on
  // "lo" with no next hop.
  if (route.isReject()) {
    std::string label = route.type == 6   ? "blackhole"
                        : route.type == 8 ? "prohibit"
                                          : "unreachable";
    return {KernelRoute::Kind::reject, "lo", std::nullopt, label};
  }
  // A route with neither device nor hops gets an empty interface name.
  std::string device = effectiveDevice(route).value_or("");
  std::optional<std::string> gateway = effectiveGateway(route);
  if (gateway) {
    // A gateway that does not parse as IPv4 falls through, and the route is shown as a plain link.
    if (std::optional<IPv4Address> address = IPv4Address::parse(*gateway)) {
      return {KernelRoute::Kind::gateway, device, address, *gateway};
    }
  }
  return {KernelRoute::Kind::link, device, std::nullopt, "dev"};
}

std::vector<KernelRoute> RouteSnapshot::kernelRoutes(const std::vector<IPRouteEntry>& routes,
                                                     const std::vector<IPRuleEntry>& rules) {
  std::vector<KernelRoute> entries;
  for (const IPRouteEntry& route : routes) {
    if (route.table == kLocalTable || route.table == LinuxRouting::bypassTable) continue;
    // Passes over types 2 to 5 and 9 to 11, so type 1 and the rejects go on.
    if ((route.type >= 2 && route.type <= 5) || (route.type >= 9 && route.type <= 11)) continue;
    std::optional<IPv4Network> destination = destinationNetwork(route.destination);
    if (!destination) continue;
    KernelRoute entry;
    entry.destination = *destination;
    entry.label = route.destination;
    if (route.table != LinuxRouting::mainTable && route.table != LinuxRouting::overlayTable) {
      entry.label += " table " + std::to_string(route.table);
    }
    Target target = kernelTarget(route);
    entry.kind = target.kind;
    entry.interface = target.interface;
    entry.nextHop = target.nextHop;
    entry.gatewayLabel = target.gatewayLabel;
    // Scoped means that the rules do not bring all traffic to this route, so it must not be read
    // as the machine's general path.
    entry.isScoped = !appliesToAllTraffic(route.table, destination->prefixLength(), rules);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Finds where lookups reach the whole main table; appliesToAllTraffic compares other rules with
// this. A rule that suppresses prefixes is passed over, because it lets some lookups go on past
// it.
std::int64_t RouteSnapshot::mainRulePriority(const std::vector<IPRuleEntry>& rules) {
  std::optional<std::int64_t> lowest;
  for (const IPRuleEntry& rule : rules) {
    if (!catchAllApartFromSuppress(rule) || rule.suppressPrefixLength ||
        rule.table != LinuxRouting::mainTable) {
      continue;
    }
    // The kernel tries rules from the lowest number up, so the lowest one decides.
    if (!lowest || rule.priority < *lowest) lowest = rule.priority;
  }
  return lowest.value_or(32766);
}

bool RouteSnapshot::appliesToAllTraffic(std::int64_t table, int prefixLength,
                                        const std::vector<IPRuleEntry>& rules) {
  if (table == LinuxRouting::mainTable) return true;
  std::int64_t mainPriority = mainRulePriority(rules);
  // The rule must come strictly before main's. Suppression hides routes up to the given length:
  // with 0, a /0 is hidden (0 < 0 fails) while a /1 still applies (0 < 1).
  return std::any_of(rules.begin(), rules.end(), [&](const IPRuleEntry& rule) {
    return catchAllApartFromSuppress(rule) && rule.table == table && rule.priority < mainPriority &&
           (!rule.suppressPrefixLength || *rule.suppressPrefixLength < prefixLength);
  });
}

// Finds foreign networks that a wider overlay network would swallow. A throw for one of them in
// the overlay table ends the lookup there, and the kernel goes on to the next rule, where the
// original route is found.
std::set<IPv4Network> RouteSnapshot::throwsNeeded(
    const std::optional<std::vector<IPv4Network>>& givenWide,
    const std::vector<IPRouteEntry>& routes, const std::vector<IPRuleEntry>& rules) {
  // A given list is used even when empty, and then nothing is needed; without one the overlay
  // networks already installed are taken.
  const std::vector<IPv4Network> wide = givenWide ? *givenWide : overlayNetworks(routes);
  std::set<IPv4Network> needed;
  if (wide.empty()) return needed;
  for (const IPRouteEntry& route : routes) {
    if (isOwn(route.proto)) continue;
    if (route.table == kLocalTable || route.table == LinuxRouting::overlayTable ||
        route.table == LinuxRouting::bypassTable) {
      continue;
    }
    if (route.type != 1 && !route.isReject()) continue;
    std::optional<IPv4Network> network = destinationNetwork(route.destination);
    // A /0 cannot lie inside a wider network, so it never needs a throw.
    if (!network || network->prefixLength() == 0) continue;
    // The overlay is meant to take this very network, so a throw for it would cancel the overlay's
    // route.
    if (std::find(wide.begin(), wide.end(), *network) != wide.end()) continue;
    // A route that all traffic does not reach anyway loses nothing to the overlay.
    if (!appliesToAllTraffic(route.table, network->prefixLength(), rules)) continue;
    for (const IPv4Network& candidate : wide) {
      if (candidate.prefixLength() < network->prefixLength() &&
          candidate.contains(network->address())) {
        needed.insert(*network);
        break;
      }
    }
  }
  return needed;
}

std::set<IPv4Network> RouteSnapshot::ownThrows(const std::vector<IPRouteEntry>& routes) {
  std::set<IPv4Network> throws;
  for (const IPRouteEntry& route : routes) {
    // Type 9 is the throw; overlayNetworks takes the program's other routes of the same table, so
    // the two split it between them.
    if (!isOwn(route.proto) || route.table != LinuxRouting::overlayTable || route.type != 9)
      continue;
    if (std::optional<IPv4Network> network = destinationNetwork(route.destination))
      throws.insert(*network);
  }
  return throws;
}

// Keeps the order of the listing and any duplicates, unlike the set ownThrows returns.
std::vector<IPv4Network> RouteSnapshot::overlayNetworks(const std::vector<IPRouteEntry>& routes) {
  std::vector<IPv4Network> networks;
  for (const IPRouteEntry& route : routes) {
    if (!isOwn(route.proto) || route.table != LinuxRouting::overlayTable || route.type == 9)
      continue;
    if (std::optional<IPv4Network> network = destinationNetwork(route.destination))
      networks.push_back(*network);
  }
  return networks;
}

bool RouteSnapshot::hasOverlayRule(const std::vector<IPRuleEntry>& rules) {
  return std::any_of(rules.begin(), rules.end(), [](const IPRuleEntry& rule) {
    // Priority, table and protocol must all agree, so another program's rule at the same priority
    // is not mistaken for this one.
    return rule.priority == LinuxRouting::overlayRulePriority &&
           rule.table == LinuxRouting::overlayTable && isOwn(rule.proto);
  });
}

bool RouteSnapshot::hasOwnRejectInMain(const std::vector<IPRouteEntry>& routes) {
  return std::any_of(routes.begin(), routes.end(), [](const IPRouteEntry& route) {
    return isOwn(route.proto) && route.table == LinuxRouting::mainTable && route.isReject();
  });
}

// Works out the bypass table for lockdown: a default route for each usable physical default in
// main, plus the on-link networks of its device. Without lockdown nothing is wanted.
std::unordered_set<ScopedRoute> RouteSnapshot::wantedScopedRoutes(
    const PhysicalTest& isPhysical, bool lockdown, const std::vector<IPRouteEntry>& routes) {
  std::unordered_set<ScopedRoute> wanted;
  if (!lockdown) return wanted;
  const std::vector<const IPRouteEntry*> candidates = mainCandidates(routes);
  struct Default {
    std::string device;
    IPv4Address gateway;
    std::int64_t metric;
  };
  std::vector<Default> defaults;
  for (const IPRouteEntry* route : candidates) {
    if (route->destination != "default") continue;
    std::optional<std::string> device = effectiveDevice(*route);
    if (!device || !isPhysical(*device)) continue;
    std::optional<std::string> gatewayText = effectiveGateway(*route);
    std::optional<IPv4Address> gateway =
        gatewayText ? IPv4Address::parse(*gatewayText) : std::nullopt;
    // A default without a readable gateway is left out, so the entries below can rely on having
    // one.
    if (!gateway) continue;
    defaults.push_back({*device, *gateway, route->metric});
  }
  // Sorting by metric and then device keeps the metrics handed out below from depending on the
  // listing's order when the devices differ.
  std::stable_sort(defaults.begin(), defaults.end(), [](const Default& left, const Default& right) {
    if (left.metric != right.metric) return left.metric < right.metric;
    return left.device < right.device;
  });
  std::set<std::int64_t> handedOut;
  for (const Default& entry : defaults) {
    // Each default gets a metric no earlier one took, so two of them never share one. Metrics 100,
    // 100 and 101 become 100, 101 and 102: the second moves up, and the third then finds 101
    // taken.
    std::int64_t metric = entry.metric;
    while (handedOut.contains(metric)) ++metric;
    handedOut.insert(metric);
    wanted.insert({*IPv4Network::checked(IPv4Address{}, 0), entry.device, entry.gateway, metric});
    for (const IPRouteEntry* route : candidates) {
      // On-link routes of the same device alone. They take the metric given to their default, so a
      // device with two defaults has its networks listed once for each.
      if (effectiveDevice(*route) != entry.device || effectiveGateway(*route)) continue;
      std::optional<IPv4Network> network = destinationNetwork(route->destination);
      if (network && network->prefixLength() >= 1)
        wanted.insert({*network, entry.device, std::nullopt, metric});
    }
  }
  return wanted;
}

// Reads back what the bypass table holds, in the same four fields wantedScopedRoutes fills. An
// entry without a network or device is passed over.
std::unordered_set<ScopedRoute> RouteSnapshot::installedScopedRoutes(
    const std::vector<IPRouteEntry>& routes) {
  std::unordered_set<ScopedRoute> installed;
  for (const IPRouteEntry& route : routes) {
    if (!isOwn(route.proto) || route.table != LinuxRouting::bypassTable) continue;
    std::optional<IPv4Network> network = destinationNetwork(route.destination);
    std::optional<std::string> device = effectiveDevice(route);
    if (!network || !device) continue;
    std::optional<std::string> gatewayText = effectiveGateway(route);
    installed.insert({*network, *device,
                      gatewayText ? IPv4Address::parse(*gatewayText) : std::nullopt, route.metric});
  }
  return installed;
}

std::set<std::string> RouteSnapshot::bypassRuleDevices(const std::vector<IPRuleEntry>& rules) {
  std::set<std::string> devices;
  for (const IPRuleEntry& rule : rules) {
    // A rule without an output interface names no device and is left out, even when the rest
    // matches.
    if (isOwn(rule.proto) && rule.priority == LinuxRouting::bypassRulePriority &&
        rule.table == LinuxRouting::bypassTable && rule.outputInterface) {
      devices.insert(*rule.outputInterface);
    }
  }
  return devices;
}

// Finds the interface through which a gateway can be reached: first by networks directly on a
// link, then by a default route that already uses this gateway.
std::optional<std::string> RouteSnapshot::deviceForGateway(
    IPv4Address address, const PhysicalTest& isPhysical, const std::vector<IPRouteEntry>& routes) {
  const std::vector<const IPRouteEntry*> candidates = mainCandidates(routes);
  struct OnLink {
    IPv4Network network;
    std::string device;
    bool physical;
  };
  std::vector<OnLink> onLink;
  for (const IPRouteEntry* route : candidates) {
    std::optional<std::string> device = effectiveDevice(*route);
    if (effectiveGateway(*route) || !device) continue;
    std::optional<IPv4Network> network = destinationNetwork(route->destination);
    if (network && network->contains(address))
      onLink.push_back({*network, *device, isPhysical(*device)});
  }
  if (!onLink.empty()) {
    std::stable_sort(onLink.begin(), onLink.end(), [](const OnLink& left, const OnLink& right) {
      if (left.physical != right.physical) return left.physical;
      return left.network.prefixLength() > right.network.prefixLength();
    });
    return onLink.front().device;
  }
  for (const IPRouteEntry* route : candidates) {
    // Compares text, so the address is written out in the form the listing uses. The first match
    // decides, even if it has no device.
    if (route->destination == "default" && effectiveGateway(*route) == address.description()) {
      return effectiveDevice(*route);
    }
  }
  return std::nullopt;
}

namespace LinuxRouting {

std::vector<std::string> scopedRouteArguments(std::string_view verb, const ScopedRoute& route) {
  std::vector<std::string> arguments{"-4", "route", std::string(verb)};
  arguments.push_back(route.destination.prefixLength() == 0 ? "default"
                                                            : destinationText(route.destination));
  if (route.gateway) arguments.insert(arguments.end(), {"via", route.gateway->description()});
  arguments.insert(arguments.end(), {"dev", route.device});
  // Every network but the default is marked as lying directly on the link.
  if (route.destination.prefixLength() != 0) arguments.insert(arguments.end(), {"scope", "link"});
  // Metric 0 equals having none, so it is not written.
  if (route.metric >= 1)
    arguments.insert(arguments.end(), {"metric", std::to_string(route.metric)});
  // The table and protocol are the marks by which installedScopedRoutes later recognises the
  // route; without them it would look missing.
  arguments.insert(arguments.end(),
                   {"table", std::to_string(bypassTable), "proto", std::to_string(routeProtocol)});
  return arguments;
}

}  // namespace LinuxRouting

}  // namespace pelorin
