/*
 * Reduces parsed `ip` output to the one network the machine is physically attached to. `parseList`
 * turns the link listing into records and leaves unusable fields empty, so the later steps do the
 * rejecting. `choosePhysical` then filters the routes and links, attaches to each link its result
 * from `defaultRoute`, and ranks them. It walks that ranking until `chooseAddress` gives an
 * address with a valid prefix length, and only then settles router and DNS servers. Nothing is
 * kept between calls.
 */
#include "platform-linux/network/interface_inventory.h"

#include <algorithm>

namespace pelorin {

namespace {

constexpr std::int64_t kMainTable = 254;
constexpr std::int64_t kUnicast = 1;
constexpr std::int64_t kOwnRouteProtocol = 157;

IPAddressInfo readAddressInfo(const JSONValue& object) {
  IPAddressInfo info;
  info.family = IPJSON::text(object, "family");
  info.local = IPJSON::text(object, "local");
  info.prefixLength = IPJSON::integer(object, "prefixlen");
  info.scope = IPJSON::text(object, "scope");
  const auto secondary = object.find("secondary");
  // The type is checked before the value is read, so a missing or non-boolean field counts as a
  // primary address.
  info.isSecondary = secondary != object.end() && secondary->is_boolean() && secondary->get<bool>();
  return info;
}

// One entry that is not a string empties the whole list. The link then lacks `UP`, and
// `choosePhysical` passes over it.
std::vector<std::string> readFlags(const JSONValue& object) {
  const auto found = object.find("flags");
  if (found == object.end() || !found->is_array()) return {};
  std::vector<std::string> flags;
  for (const auto& flag : *found) {
    if (!flag.is_string()) return {};
    flags.push_back(flag.get<std::string>());
  }
  return flags;
}

// As with the flags, one malformed entry discards all the addresses, which leaves the link without
// a usable one.
std::vector<IPAddressInfo> readAddresses(const JSONValue& object) {
  const auto found = object.find("addr_info");
  if (found == object.end() || !found->is_array()) return {};
  std::vector<IPAddressInfo> addresses;
  for (const auto& entry : *found) {
    if (!entry.is_object()) return {};
    addresses.push_back(readAddressInfo(entry));
  }
  return addresses;
}

bool hasFlag(const std::vector<std::string>& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// `link` points into the caller's `links` vector, so a candidate must not outlive it or survive a
// change to it. `name` and `index` are already unwrapped from their optionals.
struct RankedCandidate {
  const IPAddressLink* link;
  std::string name;
  std::int64_t index;
  std::optional<InterfaceDefaultRoute> route;
};

}  // namespace

std::optional<std::vector<IPAddressLink>> IPAddressLink::parseList(std::string_view output) {
  const auto array = IPJSON::objectArray(output);
  if (!array) return std::nullopt;
  std::vector<IPAddressLink> links;
  // Links without a name or index are still listed, and an empty array gives an empty list rather
  // than `nullopt`.
  for (const auto& object : *array) {
    IPAddressLink link;
    link.index = IPJSON::integer(object, "ifindex");
    link.name = IPJSON::text(object, "ifname");
    link.flags = readFlags(object);
    link.operState = IPJSON::text(object, "operstate");
    link.addresses = readAddresses(object);
    links.push_back(std::move(link));
  }
  return links;
}

namespace InterfaceInventory {

std::optional<InterfaceDefaultRoute> defaultRoute(const std::string& interface,
                                                  const std::vector<IPRouteEntry>& routes) {
  std::optional<InterfaceDefaultRoute> best;
  for (const auto& route : routes) {
    // The route's own device decides when present. Otherwise only the first next hop is looked at,
    // so an interface that appears second in a multipath route does not match.
    const bool viaInterface =
        route.device ? *route.device == interface
                     : !route.nexthops.empty() && route.nexthops.front().device == interface;
    if (!viaInterface) continue;
    std::optional<std::string> gatewayText = route.gateway;
    if (!gatewayText && !route.nexthops.empty()) gatewayText = route.nexthops.front().gateway;
    if (!gatewayText) continue;
    const auto gateway = IPv4Address::parse(*gatewayText);
    if (!gateway) continue;
    std::optional<IPv4Address> source;
    // An unreadable preferred source only leaves `source` empty; the route itself still competes.
    if (route.prefsrc) source = IPv4Address::parse(*route.prefsrc);
    // The strict comparison keeps the earlier route on a tie: with metrics 600, 100, 100 the
    // second one wins.
    if (!best || route.metric < best->metric)
      best = InterfaceDefaultRoute{*gateway, route.metric, source};
  }
  return best;
}

std::optional<IPv4Address> chooseAddress(const std::vector<IPAddressInfo>& addresses,
                                         const std::optional<IPv4Address>& preferred) {
  struct Accepted {
    IPv4Address address;
    bool secondary;
  };
  std::vector<Accepted> accepted;
  for (const auto& info : addresses) {
    if (info.family != "inet" || info.scope != "global" || !info.local) continue;
    const auto address = IPv4Address::parse(*info.local);
    if (!address) continue;
    const std::uint32_t value = address->value;
    if ((value >> 16) == 0xA9FE || value == 0 || (value >> 24) == 127) continue;
    accepted.push_back({*address, info.isSecondary});
  }
  // The preferred address must have passed the filter above; one that is not on this interface is
  // ignored.
  if (preferred) {
    for (const auto& entry : accepted) {
      if (entry.address == *preferred) return entry.address;
    }
  }
  for (const auto& entry : accepted) {
    if (!entry.secondary) return entry.address;
  }
  // Reached with entries only when all of them are secondary.
  if (!accepted.empty()) return accepted.front().address;
  return std::nullopt;
}

std::optional<PhysicalNetwork> choosePhysical(const std::vector<IPAddressLink>& links,
                                              const std::vector<IPRouteEntry>& routes,
                                              const std::optional<ResolvedDNSData>& dns,
                                              const LinuxInterfaceClassifier& classifier,
                                              const GatewayLookup& gatewayFallback,
                                              const DNSLookup& dnsFallback) {
  std::vector<IPRouteEntry> defaults;
  for (const auto& route : routes) {
    // Routes carrying `kOwnRouteProtocol` are left out so that they cannot pass for the physical
    // default route.
    if (route.table == kMainTable && route.type == kUnicast && route.destination == "default" &&
        route.proto != kOwnRouteProtocol) {
      defaults.push_back(route);
    }
  }

  std::vector<RankedCandidate> candidates;
  for (const auto& link : links) {
    if (!link.name || !link.index) continue;
    if (!hasFlag(link.flags, "UP") || !hasFlag(link.flags, "LOWER_UP")) continue;
    // A missing state is treated as `UNKNOWN`, which is accepted because some drivers never report
    // an operational state.
    const std::string state = link.operState.value_or("UNKNOWN");
    if (state != "UP" && state != "UNKNOWN") continue;
    if (!classifier.isPhysical(*link.name)) continue;
    candidates.push_back({&link, *link.name, *link.index, defaultRoute(*link.name, defaults)});
  }
  // Links with a route come first, then the lower metric, then the lower index. Index 1 without a
  // route, index 2 at metric 600 and index 3 at metric 100 sort as 3, 2, 1.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RankedCandidate& a, const RankedCandidate& b) {
                     if (a.route.has_value() != b.route.has_value()) return a.route.has_value();
                     // The line above has returned unless both or neither have a route, so testing
                     // `a.route` also covers the access to `b.route`.
                     if (a.route && a.route->metric != b.route->metric)
                       return a.route->metric < b.route->metric;
                     return a.index < b.index;
                   });
  // Covers all candidates, including any the loop later skips for want of an address. A default
  // route through an interface that is not a candidate does not count.
  const bool anyRoute = std::any_of(candidates.begin(), candidates.end(),
                                    [](const auto& c) { return c.route.has_value(); });

  for (const auto& candidate : candidates) {
    std::optional<IPv4Address> preferred;
    if (candidate.route) preferred = candidate.route->source;
    const auto address = chooseAddress(candidate.link->addresses, preferred);
    if (!address) continue;
    const std::string addressText = address->description();
    std::optional<std::int64_t> prefix;
    bool found = false;
    // `chooseAddress` returns only the address, so its entry is found again by text to get the
    // prefix length.
    for (const auto& info : candidate.link->addresses) {
      if (info.local == addressText) {
        prefix = info.prefixLength;
        found = true;
        break;
      }
    }
    // A bad prefix length moves on to the next interface; other addresses of this one are not
    // tried. The range check also keeps the later cast to `int` exact.
    if (!found || !prefix || *prefix < 0 || *prefix > 32) continue;

    std::optional<IPv4Address> router;
    if (candidate.route) {
      router = candidate.route->gateway;
    } else if (!anyRoute) {
      router = gatewayFallback(candidate.name);
    }

    std::vector<IPv4Address> servers;
    // The lists are never merged: the first non-empty one wins, and an empty per-link list counts
    // as absent.
    if (dns) {
      const auto perLink = dns->perLink.find(candidate.index);
      if (perLink != dns->perLink.end() && !perLink->second.empty()) {
        servers = perLink->second;
      } else if (!dns->global.empty()) {
        servers = dns->global;
      } else {
        servers = dnsFallback(candidate.name);
      }
    } else {
      servers = dnsFallback(candidate.name);
    }

    PhysicalNetwork network;
    network.serviceID = candidate.name;
    network.serviceName = classifier.kindName(candidate.name);
    network.interface = candidate.name;
    network.address = *address;
    network.subnet = IPv4Subnet{*address, static_cast<int>(*prefix)};
    network.router = router;
    network.dnsServers = servers;
    network.dhcpDNSServers = servers;
    return network;
  }
  return std::nullopt;
}

}  // namespace InterfaceInventory

}  // namespace pelorin
