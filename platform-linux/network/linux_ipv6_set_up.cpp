/*
 * Reads a link's IPv6 addresses and routes from `ip`, picks those worth keeping, and builds the
 * `ip` arguments that add them again. Listings are parsed into records whose lifetimes are
 * deadlines, so time that passes before the restore is accounted for when the arguments are built.
 * The selection sorts addresses first, because some kernel routes are kept only on account of a
 * kept address. Nothing here runs a command or holds state: the caller passes in outputs and the
 * current time, and gets argument lists back.
 */
#include "platform-linux/network/linux_ipv6_set_up.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/net/ipv6_address_text.h"
#include "platform-linux/network/ip_json.h"

namespace pelorin {

namespace {

// ip's "forever": a lifetime of 0xFFFFFFFF seconds.
constexpr std::int64_t kForever = 4294967295;
constexpr std::int64_t kScopeGlobal = 0;
constexpr std::int64_t kTypeUnicast = 1;
constexpr std::int64_t kTableLocal = 255;
constexpr std::int64_t kProtocolRedirect = 1;
constexpr std::int64_t kProtocolKernel = 2;
constexpr std::int64_t kProtocolRouterAdvertisement = 9;
constexpr std::int64_t kProtocolOwn = 157;

// The address flags that `ip address add` takes again, in its order.
constexpr std::array<std::string_view, 6> kAddableFlags = {
    "home", "mngtmpaddr", "nodad", "optimistic", "noprefixroute", "autojoin"};

// Only a JSON true counts; a missing key, a string "true" or a 1 reads as not set.
bool flagSet(const JSONValue& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// A lifetime or expiry in seconds as a deadline; none for ever (or unreadable).
std::optional<TimePoint> deadline(const JSONValue& object, std::string_view key, TimePoint now) {
  const std::optional<std::int64_t> seconds = IPJSON::integer(object, key);
  if (!seconds || *seconds < 0 || *seconds >= kForever) return std::nullopt;
  // The current time is cut to whole seconds, so the deadline is never later than ip's figure
  // allows: 60 seconds read at 1000.7 end at 1060, not 1060.7.
  return fromSecondsSince1970(std::floor(secondsSince1970(now)) + static_cast<double>(*seconds));
}

// Whole seconds left until `until` (at least 0).
std::int64_t secondsLeft(TimePoint until, TimePoint now) {
  const double left = std::floor((until - now).count());
  // Rounding down keeps a restored lifetime from growing. The cap at 4294967294 keeps a very
  // distant deadline from being written as the value that means forever.
  return left > 0 ? static_cast<std::int64_t>(std::min(left, double(kForever - 1))) : 0;
}

std::optional<std::int64_t> routeMTU(const JSONValue& object) {
  const auto metrics = object.find("metrics");
  if (metrics == object.end() || !metrics->is_array()) return std::nullopt;
  for (const JSONValue& metric : *metrics) {
    if (!metric.is_object()) continue;
    // An unreadable or zero "mtu" is passed over, and a later element may still supply one.
    if (const std::optional<std::int64_t> mtu = IPJSON::integer(metric, "mtu"); mtu && *mtu > 0)
      return mtu;
  }
  return std::nullopt;
}

// A printed protocol settles the matter alone, whatever the flags say. Without one the shape of
// the address decides: a dynamic /64 on an autoconfiguring link is taken for the kernel's, while a
// dynamic /128 is not and will be noted.
bool kernelMadeFromAdvertisement(const ListedIPv6Address& listed, bool linkAutoconfigures) {
  if (listed.protocol) return *listed.protocol == "kernel_ra" || *listed.protocol == "2";
  if (listed.stablePrivacy) return true;
  return listed.dynamic && listed.address.prefixLength == 64 && linkAutoconfigures;
}

// False where ip prints no protocol; loopback and link-local addresses are then left out by their
// scope in noted().
bool kernelOwnAddress(const ListedIPv6Address& listed) {
  return listed.protocol && (*listed.protocol == "kernel_lo" || *listed.protocol == "1" ||
                             *listed.protocol == "kernel_ll" || *listed.protocol == "3");
}

}  // namespace

std::vector<std::string> LinuxIPv6SetUp::addressListing(const std::string& link) {
  return {"-j", "-6", "address", "show", "dev", link};
}

std::vector<std::string> LinuxIPv6SetUp::routeListing(const std::string& link) {
  // The -N matters to parseRoutes, which reads the protocol as an integer only: a name would be
  // lost and the route would count as the kernel's.
  return {"-N", "-d", "-j", "-6", "route", "show", "table", "all", "dev", link};
}

std::optional<std::vector<ListedIPv6Address>> LinuxIPv6SetUp::parseAddresses(
    std::string_view output, TimePoint now) {
  const std::optional<JSONValue> links = IPJSON::objectArray(output);
  if (!links) return std::nullopt;
  std::vector<ListedIPv6Address> addresses;
  for (const JSONValue& link : *links) {
    const auto info = link.find("addr_info");
    if (info == link.end() || !info->is_array()) continue;
    for (const JSONValue& entry : *info) {
      // A missing family is an empty optional, which differs from "inet6", so such an entry is
      // skipped too. Skipping costs one entry, not the listing.
      if (!entry.is_object() || IPJSON::text(entry, "family") != "inet6") continue;
      const std::optional<std::string> local = IPJSON::text(entry, "local");
      const std::optional<std::string> address =
          local ? canonicalIPv6Address(*local) : std::nullopt;
      const std::optional<std::int64_t> prefix = IPJSON::integer(entry, "prefixlen");
      if (!address || !prefix || *prefix < 0 || *prefix > 128) continue;
      ListedIPv6Address listed;
      listed.address.address = *address;
      listed.address.prefixLength = *prefix;
      listed.address.validUntil = deadline(entry, "valid_life_time", now);
      listed.address.preferredUntil = deadline(entry, "preferred_life_time", now);
      // Walking the fixed list and not the JSON keeps the flags in one order and admits only words
      // that can be handed back to ip.
      for (std::string_view flag : kAddableFlags) {
        if (flagSet(entry, flag)) listed.address.flags.emplace_back(flag);
      }
      // ip names the scope ("global", "link", "host") or, with -N, numbers it.
      const std::optional<std::string> scope = IPJSON::text(entry, "scope");
      if (scope == "link") {
        listed.scope = 253;
      } else if (scope == "host") {
        listed.scope = 254;
      } else if (scope && scope != "global") {
        // A missing scope keeps the default 0, global. An unknown name becomes 200, which noted()
        // treats as not global, and a number is taken as it is.
        listed.scope = IPJSON::parseInteger(*scope).value_or(200);  // site and others
      }
      listed.dynamic = flagSet(entry, "dynamic");
      listed.temporary = flagSet(entry, "temporary");
      listed.tentative = flagSet(entry, "tentative");
      listed.stablePrivacy = flagSet(entry, "stable-privacy");
      listed.protocol = IPJSON::text(entry, "protocol");
      addresses.push_back(std::move(listed));
    }
  }
  return addresses;
}

std::optional<std::vector<ListedIPv6Route>> LinuxIPv6SetUp::parseRoutes(std::string_view output,
                                                                        TimePoint now) {
  const std::optional<std::vector<IPRouteEntry>> entries = IPRouteEntry::parseList(output);
  // The output is parsed a second time because IPRouteEntry has no fields for "pref", "metrics"
  // and "expires". Both lists come from the same text in the same order, so one index serves both.
  const std::optional<JSONValue> objects = IPJSON::objectArray(output);
  if (!entries || !objects) return std::nullopt;
  std::vector<ListedIPv6Route> routes;
  for (std::size_t index = 0; index < entries->size(); ++index) {
    const IPRouteEntry& entry = (*entries)[index];
    const JSONValue& object = (*objects)[index];
    const std::optional<std::string> destination = canonicalIPv6Destination(entry.destination);
    if (!destination) continue;
    ListedIPv6Route listed;
    listed.type = entry.type;
    listed.multipath = !entry.nexthops.empty();
    IPv6KeptRoute& route = listed.route;
    route.destination = *destination;
    if (entry.gateway) route.gateway = canonicalIPv6Address(*entry.gateway);
    // Without this a route whose gateway cannot be read would pass as one with no gateway, and
    // would be restored as directly reachable.
    if (entry.gateway && !route.gateway) continue;
    route.table = entry.table;
    route.metric = entry.metric;
    // A route without a readable protocol counts as the kernel's, so noted() drops it unless it is
    // the prefix route of a noted address.
    route.protocol = entry.proto.value_or(kProtocolKernel);
    if (const std::optional<std::string> preference = IPJSON::text(object, "pref");
        preference == "low" || preference == "medium" || preference == "high")
      route.preference = preference;
    // Unlike the gateway, an unreadable source does not cost the route; it is kept without one.
    if (entry.prefsrc) route.source = canonicalIPv6Address(*entry.prefsrc);
    route.mtu = routeMTU(object);
    route.onLink = std::find(entry.flags.begin(), entry.flags.end(), "onlink") != entry.flags.end();
    route.expiresAt = deadline(object, "expires", now);
    routes.push_back(std::move(listed));
  }
  return routes;
}

// Text that is no number gets the same default as a missing switch. With forwarding 1, accept_ra 1
// gives false and 2 gives true; accept_ra 0 or autoconf 0 gives false whatever the rest says.
bool LinuxIPv6SetUp::autoconfigures(const std::optional<std::string>& acceptRA,
                                    const std::optional<std::string>& autoconf,
                                    const std::optional<std::string>& forwarding) {
  const std::int64_t accept = acceptRA ? IPJSON::parseInteger(*acceptRA).value_or(1) : 1;
  const bool forwards = forwarding && IPJSON::parseInteger(*forwarding).value_or(0) != 0;
  const bool forms = !autoconf || IPJSON::parseInteger(*autoconf).value_or(1) != 0;
  return forms && (accept >= 2 || (accept == 1 && !forwards));
}

// The address loop has to finish before the route loop, which looks up the prefixes collected from
// the noted addresses.
IPv6LinkSetUp LinuxIPv6SetUp::noted(const std::vector<ListedIPv6Address>& addresses,
                                    const std::vector<ListedIPv6Route>& routes,
                                    bool linkAutoconfigures) {
  IPv6LinkSetUp setUp;
  std::vector<std::string> ownPrefixRoutes;  // of noted "noprefixroute" addresses
  for (const ListedIPv6Address& listed : addresses) {
    // Temporary and kernel-made addresses are dropped before the advertisement test, so they do
    // not appear in either list.
    if (listed.scope != kScopeGlobal || listed.temporary || kernelOwnAddress(listed)) continue;
    if (kernelMadeFromAdvertisement(listed, linkAutoconfigures)) {
      setUp.fromRouterAdvertisements.push_back(listed.address);
      continue;
    }
    setUp.addresses.push_back(listed.address);
    const auto& flags = listed.address.flags;
    if (std::find(flags.begin(), flags.end(), "noprefixroute") != flags.end()) {
      // For 2001:db8::5/64 this is the network 2001:db8::/64. It is compared with route
      // destinations as text, so both sides must use the same canonical spelling.
      if (std::optional<std::string> network =
              ipv6NetworkOf(listed.address.address, listed.address.prefixLength))
        ownPrefixRoutes.push_back(*network);
    }
  }
  for (const ListedIPv6Route& listed : routes) {
    const IPv6KeptRoute& route = listed.route;
    if (listed.type != kTypeUnicast || listed.multipath || route.table == kTableLocal) continue;
    // A gateway rules the exception out: a prefix route reaches its network directly on the link.
    const bool prefixOfNoted = route.protocol == kProtocolKernel && !route.gateway &&
                               std::find(ownPrefixRoutes.begin(), ownPrefixRoutes.end(),
                                         route.destination) != ownPrefixRoutes.end();
    // Kernel routes are let through here only by that exception; the protocols in the next test
    // have none.
    if (route.protocol == kProtocolKernel && !prefixOfNoted) continue;
    if (route.protocol == kProtocolRedirect || route.protocol == kProtocolRouterAdvertisement ||
        route.protocol == kProtocolOwn)
      continue;
    setUp.routes.push_back(route);
  }
  return setUp;
}

std::optional<std::vector<std::string>> LinuxIPv6SetUp::addressAddition(
    const std::string& link, const IPv6KeptAddress& address, TimePoint now) {
  std::vector<std::string> arguments = {"-6", "address", "add", address.description(), "dev", link};
  if (address.validUntil) {
    const std::int64_t valid = secondsLeft(*address.validUntil, now);
    // An address whose valid time has run out is not added at all, so the caller must expect none.
    if (valid <= 0) return std::nullopt;
    // The preferred time may not exceed the valid time, or ip refuses the command: with 100
    // seconds valid and 300 preferred, 100 is passed. Without a preferred deadline it equals the
    // valid time.
    const std::int64_t preferred =
        address.preferredUntil ? std::min(secondsLeft(*address.preferredUntil, now), valid) : valid;
    arguments.insert(arguments.end(), {"valid_lft", std::to_string(valid), "preferred_lft",
                                       std::to_string(preferred)});
  } else if (address.preferredUntil) {
    // Valid for ever, but with a limited preferred time. That may already be 0, which adds the
    // address as deprecated: it stays usable but is avoided as the source of new connections.
    arguments.insert(arguments.end(), {"valid_lft", "forever", "preferred_lft",
                                       std::to_string(secondsLeft(*address.preferredUntil, now))});
  }
  arguments.insert(arguments.end(), address.flags.begin(), address.flags.end());
  return arguments;
}

std::optional<std::vector<std::string>> LinuxIPv6SetUp::routeAddition(const std::string& link,
                                                                      const IPv6KeptRoute& route,
                                                                      TimePoint now,
                                                                      bool besideAdvertised) {
  // "add" is refused when a route with the same destination, table and metric stands, so the
  // caller asks for "append" where advertisedInTheWay() holds.
  std::vector<std::string> arguments = {"-6", "route", besideAdvertised ? "append" : "add",
                                        route.destination};
  if (route.gateway) arguments.insert(arguments.end(), {"via", *route.gateway});
  // Table, metric and protocol are written out each time, since ip would otherwise fill in its own
  // defaults and the route would come back different from the one noted.
  arguments.insert(arguments.end(),
                   {"dev", link, "table", std::to_string(route.table), "metric",
                    std::to_string(route.metric), "proto", std::to_string(route.protocol)});
  if (route.preference) arguments.insert(arguments.end(), {"pref", *route.preference});
  if (route.source) arguments.insert(arguments.end(), {"src", *route.source});
  if (route.mtu) arguments.insert(arguments.end(), {"mtu", std::to_string(*route.mtu)});
  if (route.onLink) arguments.push_back("onlink");
  if (route.expiresAt) {
    const std::int64_t left = secondsLeft(*route.expiresAt, now);
    // As with addresses, a route that has expired meanwhile gives none and not a command with a
    // zero lifetime.
    if (left <= 0) return std::nullopt;
    arguments.insert(arguments.end(), {"expires", std::to_string(left)});
  }
  return arguments;
}

// One route in the same place with another protocol makes the answer false, even after advertised
// ones were seen. With no route in that place it is false too, and a plain addition will do.
bool LinuxIPv6SetUp::advertisedInTheWay(const IPv6KeptRoute& route,
                                        const std::vector<ListedIPv6Route>& listed) {
  bool inTheWay = false;
  for (const ListedIPv6Route& other : listed) {
    const IPv6KeptRoute& candidate = other.route;
    // A route through the same gateway is skipped as well: it does not count as one in the way.
    if (candidate.table != route.table || candidate.destination != route.destination ||
        candidate.metric != route.metric || candidate.gateway == route.gateway)
      continue;
    if (candidate.protocol != kProtocolRouterAdvertisement) return false;
    inTheWay = true;
  }
  return inTheWay;
}

}  // namespace pelorin
