/*
 * Keeps the record of routes on disk in step with the reconciler, and reads it back.
 */
#include <algorithm>

#include "core/engine/tunnel_engine.h"

namespace pelorin {

// Merges both route collections and sorts them, so equal contents give an equal list. ledger_ is
// updated even when the save fails and returns false.
bool TunnelEngine::saveLedger() {
  std::vector<RouteSpec> routes;
  routes.reserve(reconciler_.installed.size() + reconciler_.undeleted.size());
  for (const auto& [spec, purpose] : reconciler_.installed) routes.push_back(spec);
  routes.insert(routes.end(), reconciler_.undeleted.begin(), reconciler_.undeleted.end());
  std::sort(routes.begin(), routes.end(), Ledger::routeOrderBefore);
  ledger_.routes = std::move(routes);
  return ledgerFile_.save(ledger_);
}

Ledger TunnelEngine::loadLedger() {
  return ledgerFile_.load();
}

}  // namespace pelorin
