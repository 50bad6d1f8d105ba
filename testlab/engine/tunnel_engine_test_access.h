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
  static std::optional<PhysicalNetwork>& physical(TunnelEngine& engine) { return engine.physical_; }
  static std::vector<KernelRoute>& foreignFullTunnel(TunnelEngine& engine) {
    return engine.foreignFullTunnel_;
  }
  static TrackedProcesses& trackedProcesses(TunnelEngine& engine) {
    return engine.trackedProcesses_;
  }
};

}  // namespace pelorin
