#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/engine/tracked_processes.h"
#include "core/net/ipv4_address.h"
#include "core/routing/route_purpose.h"
#include "core/routing/route_reconciler.h"

namespace pelorin {

class InternalSession;

// How the gateway's name turned out when asked of the physical network's DNS
// servers: an address, or why there is none (none: no words for it).
struct GatewayResolution {
  std::optional<IPv4Address> address;
  std::optional<std::string> failure;
};

// What the internal sessions ask of the engine around them, beyond the shared
// state they are given and the system changes they ask for: the publish, the
// routes installed, the gateway's and the domains' look-ups, the exit as a
// way to a gateway, the ledger of launched children and the state file. The
// engine is the host in service; tests give one of their own. Called only on
// the engine's queue.
class InternalSessionHost {
 public:
  virtual ~InternalSessionHost() = default;

  // The routes the engine believes installed, with their purposes.
  virtual const RouteReconciler& reconciler() const = 0;

  // The gateway's address through the physical network's DNS (an IPv4 text
  // stands for itself).
  virtual GatewayResolution resolveViaPhysicalDNS(const std::string& host) = 0;
  // Resolves the session's domains through its DNS server: all of them when
  // forced, else those that are due.
  virtual void refreshDomainAddresses(InternalSession& session, bool force) = 0;

  // The exit's tunnel interface when the exit can carry a gateway: it
  // exists, is enabled, its routes are active, it has no failure status,
  // and (when asked) it is connected. The inner none: no interface name.
  virtual std::optional<std::optional<std::string>> exitInterfaceForGateway(
      bool requireConnected) = 0;
  // Whether an exit session exists and is enabled.
  virtual bool exitEnabled() const = 0;
  // The exit profile's own address in its tunnel, when an exit session exists.
  virtual std::optional<IPv4Address> exitTunnelAddress() const = 0;

  // The ledger's running children become those `tracked` remembers, and
  // it is written.
  virtual void saveProcesses(const TrackedProcesses& tracked) = 0;

  // The state file written (with the gateway pauses).
  virtual void saveState() = 0;
};

}  // namespace pelorin
