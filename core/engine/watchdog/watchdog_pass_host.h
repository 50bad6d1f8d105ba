#pragma once

#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/config/watchdog_settings.h"
#include "core/engine/dns/dns_pass.h"
#include "core/platform/routing_table.h"
#include "core/routing/route_reconciler.h"

namespace pelorin {

class DirectDomains;
class ExitSessions;
class InternalSessions;

// What the watchdog pass and its timers ask of the engine around them, beyond
// the shared state they are given and the system changes they ask for: its
// sessions, what the DNS pass leaves to take away, the publish and the
// physical network's look. The engine is the host in service. Called
// only on the engine's queue.
class WatchdogPassHost {
 public:
  virtual ~WatchdogPassHost() = default;

  // A per-domain DNS entry is still to take away.
  virtual bool dnsRemovalPending() const = 0;

  virtual InternalSessions& internalSessions() const = 0;
  virtual ExitSessions& exitSessions() const = 0;
  virtual DirectDomains& directDomains() const = 0;

  // Records the full-tunnel routes of another VPN that `table` holds.
  virtual void noteForeignFullTunnel(const RoutingTable& table) = 0;
  // The monitor timer's look at the physical network.
  virtual void physicalNetworkChanged() = 0;
};

}  // namespace pelorin
