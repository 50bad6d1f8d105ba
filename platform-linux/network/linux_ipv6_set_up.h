#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time_point.h"
#include "core/platform/ipv6_link_set_up.h"

namespace pelorin {

// One IPv6 address as `ip -j -6 address show dev LINK` lists it.
struct ListedIPv6Address {
  IPv6KeptAddress address;     // lifetimes as deadlines from the time of the listing
  std::int64_t scope = 0;      // 0 global, 253 link, 254 host
  bool dynamic = false;        // it has lifetimes: the kernel or a DHCPv6 client gave it
  bool temporary = false;      // a privacy address, made from another one
  bool tentative = false;      // duplicate address detection still runs
  bool stablePrivacy = false;  // the kernel's own address from a router advertisement
  // Who made it, where ip prints it (newer kernels): "kernel_ra",
  // "kernel_ll", "kernel_lo", or a number.
  std::optional<std::string> protocol;

  friend bool operator==(const ListedIPv6Address&, const ListedIPv6Address&) = default;
};

// One IPv6 route as `ip -N -d -j -6 route show table all dev LINK` lists it.
struct ListedIPv6Route {
  IPv6KeptRoute route;    // its expiry as a deadline from the time of the listing
  std::int64_t type = 1;  // 1 unicast, 2 local, 5 multicast, ...
  bool multipath = false;

  friend bool operator==(const ListedIPv6Route&, const ListedIPv6Route&) = default;
};

// What a link's IPv6 holds that the kernel does not make again once its
// IPv6 went off and on, read from `ip`, and the `ip` commands that put it
// back. When IPv6 goes off the kernel drops every IPv6 address and route of
// the link; when it comes on it makes again only its own: the link-local
// address, the routes of its addresses, and what the next router
// advertisement gives (its addresses, their privacy twins, its routes).
namespace LinuxIPv6SetUp {

// The arguments of `ip` that list the link's addresses and its routes in
// every table.
std::vector<std::string> addressListing(const std::string& link);
std::vector<std::string> routeListing(const std::string& link);

// The listings read; none when an output is not ip's JSON. Entries that
// are not IPv6 addresses, or carry no readable address or destination, are
// left out.
std::optional<std::vector<ListedIPv6Address>> parseAddresses(std::string_view output,
                                                             TimePoint now);
std::optional<std::vector<ListedIPv6Route>> parseRoutes(std::string_view output, TimePoint now);

// Whether the kernel forms addresses on the link from router advertisements,
// from its switches under /proc/sys/net/ipv6/conf/LINK: "accept_ra" 1 while
// "forwarding" is 0, or 2, and "autoconf" 1. A switch that cannot be read
// counts as the kernel's default (accept_ra 1, autoconf 1, forwarding 0).
bool autoconfigures(const std::optional<std::string>& acceptRA,
                    const std::optional<std::string>& autoconf,
                    const std::optional<std::string>& forwarding);

// What of the listings is to be noted:
// - addresses: every global address that is not a privacy twin nor the
//   kernel's from a router advertisement (by the protocol ip prints; where
//   it prints none, a stable-privacy address, or one with lifetimes and a
//   /64 prefix on a link that autoconfigures, counts as the kernel's);
// - the kernel's router-advertisement addresses, named only;
// - routes: the unicast single-path routes outside the local table whose
//   protocol is not the kernel's (2), a redirect's (1), a router
//   advertisement's (9) or this system's own (157); and the kernel-protocol
//   route of a noted address's prefix where the address has
//   "noprefixroute" (whoever added the address made that route too).
IPv6LinkSetUp noted(const std::vector<ListedIPv6Address>& addresses,
                    const std::vector<ListedIPv6Route>& routes, bool linkAutoconfigures);

// The arguments of `ip` that add the address or the route to the link with
// what remains of its lifetimes at `now`; none when nothing remains.
std::optional<std::vector<std::string>> addressAddition(const std::string& link,
                                                        const IPv6KeptAddress& address,
                                                        TimePoint now);
std::optional<std::vector<std::string>> routeAddition(const std::string& link,
                                                      const IPv6KeptRoute& route, TimePoint now,
                                                      bool besideAdvertised = false);

// Whether the listing holds routes in the route's place (its table,
// destination and metric, through another gateway) and each of them is a
// router advertisement's. Such routes stood beside it before: the kernel
// takes it again beside them as an append ("ip route append"), where an
// addition is refused as if it were there.
bool advertisedInTheWay(const IPv6KeptRoute& route, const std::vector<ListedIPv6Route>& listed);

}  // namespace LinuxIPv6SetUp

}  // namespace pelorin
