#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/routing/planned_route.h"

namespace pelorin {

// The routes all running connections need, at most one per destination in
// the order each destination was first planned (but for the exit's halves,
// whose block stays planned behind the tunnel's routes), and the notes about
// routes that were left out, already in the current language.
struct RoutePlan {
  std::vector<PlannedRoute> routes;
  std::vector<std::string> notes;

  friend bool operator==(const RoutePlan&, const RoutePlan&) = default;
};

// What the planner needs of one internal connection that has a session.
struct InternalRouteInput {
  UUID id;
  std::string name;                      // only for the labels of notes
  std::optional<IPv4Address> server;     // the gateway
  std::optional<std::string> interface;  // the tunnel, only while it is up
  std::vector<IPv4Network> networks;
  std::optional<IPv4Address> dnsServer;
  std::vector<IPv4Address> resolved;  // addresses of the connection's domains
  bool blackhole = false;             // reject its traffic while the tunnel is down
  bool viaExit = false;               // the gateway is reached through the exit
};

// What the planner needs of the exit connection.
struct ExitRouteInput {
  UUID id;
  std::optional<IPv4Address> endpoint;   // the exit server
  std::optional<std::string> interface;  // the tunnel, only while it is up
  bool blackhole = false;                // reject internet traffic whenever the tunnel is not there
  std::vector<IPv4Network> directNetworks;
  std::vector<IPv4Address> directResolved;
  std::vector<IPv4Address> directDNS;
  std::vector<IPv4Network> internalNetworks;  // never get a direct route
};

}  // namespace pelorin
