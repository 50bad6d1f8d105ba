#pragma once

#include <map>
#include <set>

#include "core/engine/tunnel_engine.h"

namespace pelorin {

// Lets engine tests look at and set the engine's queue-confined state. Use
// it only from blocks on the engine's queue (or on a queue no thread runs).
struct TunnelEngineTestAccess {
  static PelorinConfiguration& configuration(TunnelEngine& engine) {
    return engine.state_.configuration;
  }
  static SecretsBundle& secrets(TunnelEngine& engine) { return engine.state_.secrets; }
  static std::set<UUID>& enabledIDs(TunnelEngine& engine) { return engine.state_.enabledIDs; }
  static std::map<UUID, GatewayPause>& gatewayPauses(TunnelEngine& engine) {
    return engine.state_.gatewayPauses;
  }
  static bool bootstrapped(const TunnelEngine& engine) { return engine.state_.bootstrapped; }
  // For tests of passes that wait for the bootstrap without running it.
  static void markBootstrapped(TunnelEngine& engine) { engine.state_.bootstrapped = true; }
  static std::map<UUID, InternalSession>& internals(TunnelEngine& engine) {
    return engine.internals_->all();
  }
  static InternalSessions& internalSessions(TunnelEngine& engine) { return *engine.internals_; }
  static CheckLog& checkLog(TunnelEngine& engine) { return engine.checkLog_; }
  static void applySplitDNS(TunnelEngine& engine) { engine.applySplitDNS(); }
  // The proxy pass, then the snapshot, as its callers publish.
  static void applyProxyBypass(TunnelEngine& engine, bool force) {
    engine.proxyBypass_.apply(force);
    engine.publisher_.publish();
  }
  static std::optional<PhysicalNetwork>& physical(TunnelEngine& engine) {
    return engine.state_.physical;
  }
  static std::vector<KernelRoute>& foreignFullTunnel(TunnelEngine& engine) {
    return engine.state_.foreignFullTunnel;
  }
  static TrackedProcesses& trackedProcesses(TunnelEngine& engine) {
    return engine.trackedProcesses_;
  }
};

}  // namespace pelorin
