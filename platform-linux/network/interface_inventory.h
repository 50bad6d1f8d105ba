#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"
#include "platform-linux/network/ip_json.h"
#include "platform-linux/network/linux_tools.h"

namespace pelorin {

// One address of `ip -j -4 addr show`.
struct IPAddressInfo {
  std::optional<std::string> family;
  std::optional<std::string> local;
  std::optional<std::int64_t> prefixLength;
  std::optional<std::string> scope;
  bool isSecondary = false;

  friend bool operator==(const IPAddressInfo&, const IPAddressInfo&) = default;
};

// One interface of `ip -j -4 addr show`, read field by field: a field of
// the wrong type is left absent (or empty), never fails the listing.
struct IPAddressLink {
  std::optional<std::int64_t> index;
  std::optional<std::string> name;
  std::vector<std::string> flags;
  std::optional<std::string> operState;
  std::vector<IPAddressInfo> addresses;

  // None when the output is not a JSON array of objects.
  static std::optional<std::vector<IPAddressLink>> parseList(std::string_view output);

  friend bool operator==(const IPAddressLink&, const IPAddressLink&) = default;
};

// The DNS servers systemd-resolved reports: global ones and per interface
// index (never index 0).
struct ResolvedDNSData {
  std::vector<IPv4Address> global;
  std::map<std::int64_t, std::vector<IPv4Address>> perLink;

  friend bool operator==(const ResolvedDNSData&, const ResolvedDNSData&) = default;
};

struct InterfaceDefaultRoute {
  IPv4Address gateway;
  std::int64_t metric = 0;
  std::optional<IPv4Address> source;

  friend bool operator==(const InterfaceDefaultRoute&, const InterfaceDefaultRoute&) = default;
};

// Picks the physical network out of what `ip` prints. Pure apart from the
// classifier's sysfs reads and the two fallback lookups.
namespace InterfaceInventory {

using GatewayLookup = std::function<std::optional<IPv4Address>(const std::string& device)>;
using DNSLookup = std::function<std::vector<IPv4Address>(const std::string& device)>;

// The lowest-metric default route among `routes` (default routes already)
// that leaves through the interface and has a dotted-quad gateway.
std::optional<InterfaceDefaultRoute> defaultRoute(const std::string& interface,
                                                  const std::vector<IPRouteEntry>& routes);

// The interface's own global IPv4 address: the preferred one when it is
// among them, else the first primary, else the first.
std::optional<IPv4Address> chooseAddress(const std::vector<IPAddressInfo>& addresses,
                                         const std::optional<IPv4Address>& preferred);

// The physical network: the up physical interface with the best default
// route (or, with none anywhere, the lowest index) that has an address;
// its router from the route or, when no interface has a default route,
// from `gatewayFallback`; its DNS servers from systemd-resolved's per-link
// or global list, else from `dnsFallback`.
std::optional<PhysicalNetwork> choosePhysical(const std::vector<IPAddressLink>& links,
                                              const std::vector<IPRouteEntry>& routes,
                                              const std::optional<ResolvedDNSData>& dns,
                                              const LinuxInterfaceClassifier& classifier,
                                              const GatewayLookup& gatewayFallback,
                                              const DNSLookup& dnsFallback);

}  // namespace InterfaceInventory

}  // namespace pelorin
