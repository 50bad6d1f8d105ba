/*
 * Lets the exit's code use the rest of the engine by forwarding to its shared state, routes, DNS,
 * direct lookups and internal sessions, holding nothing of its own. Some of the methods hand out
 * writable references, so what the exit stores through them is what the other parts of the engine
 * read next.
 */
#include "core/engine/exit/engine_exit_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

const PelorinConfiguration& EngineExitHost::configuration() const {
  return engine_.state().configuration;
}

const SecretsBundle& EngineExitHost::secrets() const {
  return engine_.state().secrets;
}

bool EngineExitHost::isEnabled(const UUID& id) const {
  return engine_.state().enabledIDs.contains(id);
}

bool EngineExitHost::isCheckEnabled(CheckKind check, const UUID& id) const {
  return engine_.state().isCheckEnabled(check, id);
}

std::optional<PhysicalNetwork>& EngineExitHost::physical() {
  // Writable, where the checks get a const view, so a new probe can be stored in place for the
  // whole engine.
  return engine_.state().physical;
}

std::vector<KernelRoute>& EngineExitHost::foreignFullTunnel() {
  return engine_.state().foreignFullTunnel;
}

std::set<std::string> EngineExitHost::ownTunnelInterfaces() const {
  return engine_.ownTunnelInterfaces();
}

ReconcileReport EngineExitHost::reconcileRoutes(const std::optional<RoutingTable>& table,
                                                const VerifyChoice& verify) {
  // The same pass the tick runs, so routes are reconciled along one path whether the exit or the
  // watchdog asks.
  return engine_.applyRoutes(table, verify);
}

std::int64_t EngineExitHost::routePasses() const {
  return engine_.routes_.passes();
}

void EngineExitHost::applySplitDNS() {
  engine_.applySplitDNS();
}

void EngineExitHost::applyProxyBypass(bool force) {
  engine_.proxyBypass_.apply(force);
}

void EngineExitHost::publish() {
  engine_.publisher_.publish();
}

void EngineExitHost::resolveInParallel(bool force) {
  engine_.directs_.resolveInParallel(force);
}

void EngineExitHost::updateDNSForwarder() {
  engine_.updateDNSForwarder();
}

void EngineExitHost::forgetDirectLookups() {
  engine_.directs_.forget();
}

void EngineExitHost::clearDirectFastPath() {
  engine_.directs_.closeFastPath();
}

std::pair<std::optional<IPv4Address>, std::optional<std::string>>
EngineExitHost::resolveViaPhysicalDNS(const std::string& name) {
  return engine_.directs_.resolveViaPhysicalDNS(name);
}

std::optional<std::string> EngineExitHost::bypassRouteProblem(IPv4Address address,
                                                              const PhysicalNetwork& physical) {
  // No routing table is handed over here, and of the verdict only the problem is kept, not the
  // interface.
  return engine_.internals_->verifyBypassRoute(address, physical, nullptr).problem;
}

void EngineExitHost::startSessionsWaitingForExit() {
  engine_.internals_->startSessionsWaitingForExit();
}

Ledger& EngineExitHost::ledger() {
  // The engine's ledger itself, open to change in place; saving it is a separate call, saveLedger.
  return engine_.routes_.ledger();
}

bool EngineExitHost::saveLedger() {
  return engine_.routes_.saveLedger();
}

}  // namespace pelorin
