/*
 * Lets the watchdog pass reach the engine without knowing it: queries read the engine's state or
 * its parts, and actions are handed on to the engine. Nothing is cached here, so a change made
 * during a pass shows in the next call.
 */
#include "core/engine/watchdog/engine_watchdog_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

bool EngineWatchdogHost::bootstrapped() const {
  return engine_.state().bootstrapped;
}

const WatchdogSettings& EngineWatchdogHost::watchdogSettings() const {
  return engine_.state().configuration.watchdog;
}

bool EngineWatchdogHost::hasEnabledConnection() const {
  return !engine_.enabledProfileIDs().empty();
}

bool EngineWatchdogHost::isEnabled(const UUID& id) const {
  return engine_.state().enabledIDs.contains(id);
}

bool EngineWatchdogHost::isCheckEnabled(CheckKind check, const UUID& id) const {
  return engine_.state().isCheckEnabled(check, id);
}

bool EngineWatchdogHost::dnsRemovalPending() const {
  return engine_.dnsPass_.removalPending();
}

// The const covers only this host: engine_ is a reference, so a const method can still hand out
// sessions that the pass may change. internals_ must be set by then.
InternalSessions& EngineWatchdogHost::internalSessions() const {
  return *engine_.internals_;
}

ExitSessions& EngineWatchdogHost::exitSessions() const {
  return *engine_.exits_;
}

DirectDomains& EngineWatchdogHost::directDomains() const {
  return engine_.directs_;
}

// The result goes into the engine's state instead of back to the caller. The engine's own tunnel
// interfaces are passed along with the table.
void EngineWatchdogHost::noteForeignFullTunnel(const RoutingTable& table) {
  engine_.state().foreignFullTunnel =
      engine_.environment_.network->foreignVPNRoutes(table, engine_.ownTunnelInterfaces());
}

ReconcileReport EngineWatchdogHost::applyRoutes(const RoutingTable& table) {
  return engine_.applyRoutes(table, engine_.routes_.routesWithCheckOn());
}

DNSPass::Report EngineWatchdogHost::applySplitDNS() {
  return engine_.applySplitDNS();
}

void EngineWatchdogHost::applyProxyBypass() {
  engine_.proxyBypass_.apply(false);
}

void EngineWatchdogHost::publish() {
  engine_.publisher_.publish();
}

void EngineWatchdogHost::physicalNetworkChanged() {
  engine_.physicalNetworkChanged();
}

}  // namespace pelorin
