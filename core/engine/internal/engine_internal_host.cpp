/*
 * Serves the internal sessions straight from the engine's members: configuration, secrets, enabled
 * ids, routes, direct domains, exit and store. Some accessors return references to live engine
 * state, so what a session writes through them changes the engine at once. The exit questions are
 * answered from its current session and the set of enabled ids.
 */
#include "core/engine/internal/engine_internal_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

const PelorinConfiguration& EngineInternalHost::configuration() const {
  return engine_.configuration_;
}

const SecretsBundle& EngineInternalHost::secrets() const {
  return engine_.secrets_;
}

bool EngineInternalHost::isEnabled(const UUID& id) const {
  return engine_.enabledIDs_.contains(id);
}

bool EngineInternalHost::isCheckEnabled(CheckKind check, const UUID& id) const {
  return engine_.isCheckEnabled(check, id);
}

// A mutable reference to the engine's own value: an assignment through it is seen by everything
// else that reads the physical network.
std::optional<PhysicalNetwork>& EngineInternalHost::physical() {
  return engine_.physical_;
}

ReconcileReport EngineInternalHost::applyRoutes(const VerifyChoice& verify) {
  return engine_.applyRoutes(std::nullopt, verify);
}

void EngineInternalHost::applySplitDNS() {
  engine_.applySplitDNS();
}

void EngineInternalHost::applyProxyBypass(bool force) {
  engine_.proxyBypass_.apply(force);
}

void EngineInternalHost::publish() {
  engine_.publisher_.publish();
}

const RouteReconciler& EngineInternalHost::reconciler() const {
  return engine_.routes_.reconciler();
}

GatewayResolution EngineInternalHost::resolveViaPhysicalDNS(const std::string& host) {
  auto [address, failure] = engine_.directs_.resolveViaPhysicalDNS(host);
  return {address, failure};
}

void EngineInternalHost::refreshDomainAddresses(InternalSession& session, bool force) {
  engine_.directs_.refreshDomainAddresses(session, force);
}

std::optional<std::optional<std::string>> EngineInternalHost::exitInterfaceForGateway(
    bool requireConnected) {
  const std::shared_ptr<ExitSession>& exit = engine_.exits_->current();
  // An exit that is missing, disabled, without routes or failed gives an empty outer optional.
  // Past this point the outer value is set, though the interface name inside may be empty.
  if (!exit || !engine_.enabledIDs_.contains(exit->id) || !exit->routesActive() ||
      connection_status::isFailure(exit->status()))
    return std::nullopt;
  if (requireConnected && exit->status() != ConnectionStatus::connected) return std::nullopt;
  return exit->utun();
}

bool EngineInternalHost::exitEnabled() const {
  return engine_.exits_->current() && engine_.enabledIDs_.contains(engine_.exits_->current()->id);
}

// Read from the exit's profile, so it is given even while the exit is disabled or down.
std::optional<IPv4Address> EngineInternalHost::exitTunnelAddress() const {
  if (!engine_.exits_->current()) return std::nullopt;
  return engine_.exits_->current()->profile.tunnelIPv4();
}

// Replaces the whole recorded list, so the caller must pass every id that is to stay recorded.
void EngineInternalHost::saveProcesses(const std::vector<std::int32_t>& ids) {
  engine_.routes_.ledger().processes = ids;
  engine_.routes_.saveLedger();
}

std::map<UUID, GatewayPause>& EngineInternalHost::gatewayPauses() {
  return engine_.gatewayPauses_;
}

void EngineInternalHost::saveState() {
  engine_.store_.saveState();
}

}  // namespace pelorin
