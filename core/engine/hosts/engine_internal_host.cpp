/*
 * Serves the internal sessions from the engine's route pass, direct domains, state store and exit.
 * What a session may learn of the exit is decided here, from its presence, enabled state, routes
 * and status.
 */
#include "core/engine/hosts/engine_internal_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

const RouteReconciler& EngineInternalHost::reconciler() const {
  return engine_.routePass().reconciler();
}

GatewayResolution EngineInternalHost::resolveViaPhysicalDNS(const std::string& host) {
  auto [address, failure] = engine_.directDomains().resolveViaPhysicalDNS(host);
  return {address, failure};
}

void EngineInternalHost::refreshDomainAddresses(InternalSession& session, bool force) {
  engine_.directDomains().refreshDomainAddresses(session, force);
}

// Two questions in one answer: the outer optional says whether the exit can carry gateway traffic,
// the inner one names its interface. Test the outer one first, then the inner, which may be empty.
std::optional<std::optional<std::string>> EngineInternalHost::exitInterfaceForGateway(
    bool requireConnected) {
  const std::shared_ptr<ExitSession>& exit = engine_.exitSessions().current();
  if (!exit || !engine_.state().isEnabled(exit->id) || !exit->routesActive() ||
      connection_status::isFailure(exit->status()))
    return std::nullopt;
  if (requireConnected && exit->status() != ConnectionStatus::connected) return std::nullopt;
  return exit->utun();
}

bool EngineInternalHost::exitEnabled() const {
  return engine_.exitSessions().current() &&
         engine_.state().isEnabled(engine_.exitSessions().current()->id);
}

std::optional<IPv4Address> EngineInternalHost::exitTunnelAddress() const {
  if (!engine_.exitSessions().current()) return std::nullopt;
  return engine_.exitSessions().current()->profile.tunnelIPv4();
}

// The ledger is filled before it is saved, so the stored copy includes these processes.
void EngineInternalHost::saveProcesses(const TrackedProcesses& tracked) {
  tracked.recordIn(engine_.routePass().ledger());
  engine_.routePass().saveLedger();
}

void EngineInternalHost::saveState() {
  engine_.stateStore().saveState();
}

}  // namespace pelorin
