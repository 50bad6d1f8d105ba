#pragma once

#include <string>

#include "testlab/network_namespace.h"
#include "testlab/routed_lab.h"

namespace pelorin::testlab {

// A static IPv6 set-up on the routed lab's client link, as ifupdown,
// systemd-networkd or a user leave one, which nothing but whoever made it
// brings back once the link's IPv6 went off: an address with its default
// route through the router (which gets 2001:db8:1::1), a DHCPv6 lease (a /128
// with lifetimes), and two routes in table 100, one with a preferred source.
namespace StaticIPv6 {

inline constexpr const char* address = "2001:db8:1::2/64";
inline constexpr const char* lease = "2001:db8:9::5/128";

void give(const RoutedLab& lab);

// The link's global IPv6 addresses and its routes in every table, one a
// line, sorted, without what counts down or passes (lifetimes, expiry,
// duplicate address detection): equal before and after IPv6 went off and
// on exactly when everything came back.
std::string dump(const NetworkNamespace& space, const std::string& interface);

}  // namespace StaticIPv6

}  // namespace pelorin::testlab
