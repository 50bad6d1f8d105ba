#pragma once

#include <map>
#include <set>

#include "core/engine/tunnel_engine.h"

namespace pelorin {

// Lets engine tests look at and set the engine's queue-confined state. Use
// it only from blocks on the engine's queue (or on a queue no thread runs).
struct TunnelEngineTestAccess {
  static PelorinConfiguration& configuration(TunnelEngine& engine) { return engine.configuration_; }
  static SecretsBundle& secrets(TunnelEngine& engine) { return engine.secrets_; }
  static std::set<UUID>& enabledIDs(TunnelEngine& engine) { return engine.enabledIDs_; }
  static std::map<UUID, GatewayPause>& gatewayPauses(TunnelEngine& engine) {
    return engine.gatewayPauses_;
  }
  static bool bootstrapped(const TunnelEngine& engine) { return engine.bootstrapped_; }
  // For tests of passes that wait for the bootstrap without running it.
  static void markBootstrapped(TunnelEngine& engine) { engine.bootstrapped_ = true; }
  static RouteReconciler& reconciler(TunnelEngine& engine) { return engine.reconciler_; }
  static Ledger& ledger(TunnelEngine& engine) { return engine.ledger_; }
  static std::vector<PendingDirectAnswer> pendingDirect(TunnelEngine& engine) {
    return engine.pendingDirect_.get();
  }
  static void addPendingDirect(TunnelEngine& engine, PendingDirectAnswer answer) {
    engine.pendingDirect_.update(
        [&](std::vector<PendingDirectAnswer>& pending) { pending.push_back(std::move(answer)); });
  }
  static void handleDirectAnswer(TunnelEngine& engine) { engine.handleDirectAnswer(); }
  static std::map<UUID, InternalSession>& internals(TunnelEngine& engine) {
    return engine.internals_->all();
  }
  static InternalSessions& internalSessions(TunnelEngine& engine) { return *engine.internals_; }
  static CheckLog& checkLog(TunnelEngine& engine) { return engine.checkLog_; }
  static void applySplitDNS(TunnelEngine& engine) { engine.applySplitDNS(); }
  // The proxy pass, then the snapshot, as its callers publish.
  static void applyProxyBypass(TunnelEngine& engine, bool force) {
    engine.applyProxyBypass(force);
    engine.publish();
  }
  static bool timersRunning(TunnelEngine& engine) { return engine.timers_->running(); }
  static bool passReadingsInFlight(const TunnelEngine& engine) {
    return engine.passReadingsInFlight_;
  }
  static std::optional<PhysicalNetwork>& physical(TunnelEngine& engine) { return engine.physical_; }
  static std::vector<KernelRoute>& foreignFullTunnel(TunnelEngine& engine) {
    return engine.foreignFullTunnel_;
  }
  static EngineSnapshot makeSnapshot(const TunnelEngine& engine) { return engine.makeSnapshot(); }
  static std::optional<ExitRouteInput> exitRouteInput(const TunnelEngine& engine) {
    return engine.makeExitRouteInput();
  }
  static bool saveLedger(TunnelEngine& engine) { return engine.saveLedger(); }
  static std::map<DomainName, DomainResolution>& directDomains(TunnelEngine& engine) {
    return engine.directDomains_;
  }
  static std::map<DomainName, DirectSubdomain>& directSubdomains(TunnelEngine& engine) {
    return engine.directSubdomains_;
  }
  static std::int64_t& directLookupEpoch(TunnelEngine& engine) { return engine.directLookupEpoch_; }
  static bool directLookupInFlight(const TunnelEngine& engine) {
    return engine.directLookupInFlight_;
  }
  static bool directLookupChanged(const TunnelEngine& engine) {
    return engine.directLookupChanged_;
  }
  static void resolveInParallel(TunnelEngine& engine, bool force) {
    engine.resolveInParallel(force);
  }
  static void refreshDomainAddresses(TunnelEngine& engine, InternalSession& session, bool force) {
    engine.refreshDomainAddresses(session, force);
  }
  static TrackedProcesses& trackedProcesses(TunnelEngine& engine) {
    return engine.trackedProcesses_;
  }
  static void publish(TunnelEngine& engine, EngineSnapshot snapshot) {
    engine.storePublished(std::move(snapshot));
  }
};

}  // namespace pelorin
