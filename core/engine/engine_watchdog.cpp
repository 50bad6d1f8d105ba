// The engine's timers and the watchdog pass they run: routes repaired,
// domains refreshed, every enabled connection checked.

#include <algorithm>

#include "core/config/direct_list.h"
#include "core/engine/tunnel_engine.h"

namespace pelorin {

bool TunnelEngine::timersWanted() const {
  return !enabledProfileIDs().empty() || exits_->exitDNSRestoreDue() || dnsPass_.removalPending();
}

void TunnelEngine::startTimers() {
  timers_->cancel();
  if (timersWanted()) timers_->start(configuration_.watchdog);
}

void TunnelEngine::restartTimersIfNeeded() {
  if (!bootstrapped_) return;
  timers_->update(configuration_.watchdog, timersWanted());
}

void TunnelEngine::cancelTimers() {
  timers_->cancel();
}

void TunnelEngine::pingTick() {
  internals_->pingTick();
}

void TunnelEngine::tick() {
  if (!bootstrapped_) return;
  // What the pass reads of the DNS back end serves the whole pass.
  const HeldDNSReadings passReadings(*environment_.splitDNS);
  const RoutingTable table = environment_.routes->routingTable();
  foreignFullTunnel_ = environment_.network->foreignVPNRoutes(table, ownTunnelInterfaces());
  // The list is taken once: a check that restarts a session does not change it.
  const std::vector<InternalSession*> sessions = internals_->enabledSessions();
  const std::map<UUID, std::vector<IPv4Address>> previous =
      internals_->refreshDomainsForTick(sessions);

  // The exit is held for the pass: a recovery may replace the engine's.
  const std::shared_ptr<ExitSession> exit =
      exits_->current() && enabledIDs_.contains(exits_->current()->id) ? exits_->current()
                                                                       : nullptr;
  std::vector<IPv4Network> directBefore;
  if (exit && !connection_status::isFailure(exit->status) &&
      isCheckEnabled(CheckKind::directRoutes, exit->id)) {
    directBefore = directs_.directNetworks();
    directs_.resolveInParallel(false);
  }

  const ReconcileReport report = applyRoutes(table, routes_.routesWithCheckOn());
  const DNSPass::Report dns = applySplitDNS();

  internals_->checkForTick(sessions, table, report, dns.rewritten, dns.foreignLocations, previous);
  if (exit && exits_->current() == exit) {
    ExitCheckInputs inputs;
    inputs.table = &table;
    inputs.repaired = report.repaired;
    inputs.failed = report.failed;
    inputs.rewritten = dns.rewritten;
    inputs.directBefore = directBefore;
    inputs.occupied = report.occupied;
    exits_->checkExitSession(*exit, inputs);
  }
  if (environment_.settings->isLinux() && exits_->current() &&
      enabledIDs_.contains(exits_->current()->id) && exits_->current()->systemApplied)
    exits_->reassertExitSystemSettings(exits_->current());
  exits_->retryExitDNSRestore();
  internals_->expireGatewayPauses();
  proxyBypass_.apply(false);
  // A restore that finished may leave nothing for the timers to watch.
  restartTimersIfNeeded();
  publisher_.publish();
}

}  // namespace pelorin
