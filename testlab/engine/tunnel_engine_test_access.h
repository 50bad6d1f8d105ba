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
  static RouteReconciler& reconciler(TunnelEngine& engine) { return engine.reconciler_; }
  static Ledger& ledger(TunnelEngine& engine) { return engine.ledger_; }
  static std::vector<PendingDirectAnswer> pendingDirect(TunnelEngine& engine) {
    return engine.pendingDirect_.get();
  }
  static void publish(TunnelEngine& engine, EngineSnapshot snapshot) {
    engine.storePublished(std::move(snapshot));
  }
};

}  // namespace pelorin
