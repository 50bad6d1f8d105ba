#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/platform/command_result.h"
#include "core/platform/routing_table.h"
#include "platform-linux/routes/linux_routing.h"

namespace pelorin {

// One route of the bypass table: a physical interface's default route (with
// its gateway) or one of its link routes (without), at the metric the
// bypass table gives that interface.
struct ScopedRoute {
  IPv4Network destination;
  std::string device;
  std::optional<IPv4Address> gateway;
  std::int64_t metric = 0;

  friend bool operator==(const ScopedRoute&, const ScopedRoute&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::ScopedRoute> {
  std::size_t operator()(const pelorin::ScopedRoute& route) const noexcept;
};

namespace pelorin {

// One reading of every IPv4 route (all tables) and rule. Everything the
// Linux route manager decides is computed from one by the functions below;
// a route or rule is this system's own when its protocol is 157.
struct RouteSnapshot {
  std::vector<IPRouteEntry> routes;
  std::vector<IPRuleEntry> rules;

  // Both listings decoded, or the log line saying why there is no reading
  // (it names what `ip` printed for each).
  static std::variant<RouteSnapshot, std::string> read(const CommandResult& routeListing,
                                                       const CommandResult& ruleListing);

  // The core's view: every route ordinary lookup could use or a rule could
  // reach, with `isScoped` for those ordinary traffic never consults.
  static std::vector<KernelRoute> kernelRoutes(const std::vector<IPRouteEntry>& routes,
                                               const std::vector<IPRuleEntry>& rules);
  struct Target {
    KernelRoute::Kind kind;
    std::string interface;
    std::optional<IPv4Address> nextHop;
    std::string gatewayLabel;
  };
  static Target kernelTarget(const IPRouteEntry& route);

  // The priority of the first rule that sends all traffic to main (32766
  // when none does).
  static std::int64_t mainRulePriority(const std::vector<IPRuleEntry>& rules);
  static bool appliesToAllTraffic(std::int64_t table, int prefixLength,
                                  const std::vector<IPRuleEntry>& rules);

  // The networks of foreign routes inside the overlay's wide networks that
  // need a throw route so that ordinary lookup still finds them.
  static std::set<IPv4Network> throwsNeeded(const std::optional<std::vector<IPv4Network>>& wide,
                                            const std::vector<IPRouteEntry>& routes,
                                            const std::vector<IPRuleEntry>& rules);
  static std::set<IPv4Network> ownThrows(const std::vector<IPRouteEntry>& routes);
  static std::vector<IPv4Network> overlayNetworks(const std::vector<IPRouteEntry>& routes);
  static bool hasOverlayRule(const std::vector<IPRuleEntry>& rules);
  static bool hasOwnRejectInMain(const std::vector<IPRouteEntry>& routes);

  using PhysicalTest = std::function<bool(const std::string&)>;
  static std::unordered_set<ScopedRoute> wantedScopedRoutes(
      const PhysicalTest& isPhysical, bool lockdown, const std::vector<IPRouteEntry>& routes);
  static std::unordered_set<ScopedRoute> installedScopedRoutes(
      const std::vector<IPRouteEntry>& routes);
  static std::set<std::string> bypassRuleDevices(const std::vector<IPRuleEntry>& rules);
  static std::optional<std::string> deviceForGateway(IPv4Address address,
                                                     const PhysicalTest& isPhysical,
                                                     const std::vector<IPRouteEntry>& routes);

  // "default" is 0.0.0.0/0; other texts as the core's network parser reads them.
  static std::optional<IPv4Network> destinationNetwork(std::string_view text);

  friend bool operator==(const RouteSnapshot&, const RouteSnapshot&) = default;
};

namespace LinuxRouting {
// The command for one route of the bypass table.
std::vector<std::string> scopedRouteArguments(std::string_view verb, const ScopedRoute& route);
}  // namespace LinuxRouting

}  // namespace pelorin
