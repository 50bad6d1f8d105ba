/*
 * Gives the watchdog pass access to the engine's sessions and direct domains, and takes back what
 * it notices about the network.
 */
#include "core/engine/hosts/engine_watchdog_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

bool EngineWatchdogHost::dnsRemovalPending() const {
  return engine_.dnsPass().removalPending();
}

InternalSessions& EngineWatchdogHost::internalSessions() const {
  return engine_.internalSessions();
}

ExitSessions& EngineWatchdogHost::exitSessions() const {
  return engine_.exitSessions();
}

DirectDomains& EngineWatchdogHost::directDomains() const {
  return engine_.directDomains();
}

// Each call replaces the previous finding. The engine's own tunnel interfaces go along so that
// they can be told from another VPN's.
void EngineWatchdogHost::noteForeignFullTunnel(const RoutingTable& table) {
  engine_.state().foreignFullTunnel =
      engine_.environment().network->foreignVPNRoutes(table, engine_.ownTunnelInterfaces());
}

void EngineWatchdogHost::physicalNetworkChanged() {
  engine_.physicalNetworkChanged();
}

}  // namespace pelorin
