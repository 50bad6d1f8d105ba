/*
 * Passes the exit session's requests on to the engine's route pass, direct domains and internal
 * sessions, holding no state but the engine reference. Answers go back as they came, except that a
 * bypass route check is reduced to its problem text.
 */
#include "core/engine/hosts/engine_exit_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

std::set<std::string> EngineExitHost::ownTunnelInterfaces() const {
  return engine_.ownTunnelInterfaces();
}

std::int64_t EngineExitHost::routePasses() const {
  return engine_.routePass().passes();
}

void EngineExitHost::resolveInParallel(bool force) {
  engine_.directDomains().resolveInParallel(force);
}

void EngineExitHost::updateDNSForwarder() {
  engine_.updateDNSForwarder();
}

void EngineExitHost::forgetDirectLookups() {
  engine_.directDomains().forget();
}

void EngineExitHost::clearDirectFastPath() {
  engine_.directDomains().closeFastPath();
}

std::pair<std::optional<IPv4Address>, std::optional<std::string>>
EngineExitHost::resolveViaPhysicalDNS(const std::string& name) {
  return engine_.directDomains().resolveViaPhysicalDNS(name);
}

std::optional<std::string> EngineExitHost::bypassRouteProblem(IPv4Address address,
                                                              const PhysicalNetwork& physical) {
  // The null table makes the check ask the system for the route rather than a table read earlier.
  // An empty answer means that no problem was found, which includes a route that could not be
  // read.
  return engine_.internalSessions().verifyBypassRoute(address, physical, nullptr).problem;
}

void EngineExitHost::startSessionsWaitingForExit() {
  engine_.internalSessions().startSessionsWaitingForExit();
}

Ledger& EngineExitHost::ledger() {
  return engine_.routePass().ledger();
}

bool EngineExitHost::saveLedger() {
  return engine_.routePass().saveLedger();
}

}  // namespace pelorin
