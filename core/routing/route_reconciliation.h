#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/base/uuid.h"
#include "core/platform/routing_table.h"
#include "core/routing/route_reconciler.h"

namespace pelorin {

// Making the kernel's routes match a plan, on the reconciler's memory of
// own routes. Runs on the engine's queue; only the parallel path of single
// route calls uses other threads, and waits for them.
namespace RouteReconciliation {

// Which installed routes are checked against the table and put back when
// they vanished.
using VerifyChoice = std::function<bool(const RoutePurpose&)>;

// Removes own routes no longer planned, adds the planned ones that are
// missing, repairs vanished ones that `shouldVerify` selects, and replaces
// routes that hold a planned destination (never another program's route in
// place of the exit halves). The table, read once when not given, is the
// snapshot every presence test uses. Never throws: every failure is a
// report entry, and the next call tries again.
ReconcileReport reconcile(RouteReconciler& reconciler, const std::vector<PlannedRoute>& planned,
                          const std::optional<RoutingTable>& table,
                          const VerifyChoice& shouldVerify);

// The table as a reconciliation over `before` left it, without reading it
// again: removed routes gone, added and repaired ones in (a replaced
// foreign route gives way to its replacement). A caller that changes the
// table twice in a row gives it to the second pass.
RoutingTable tableAfter(const RoutingTable& before, const ReconcileReport& report);

// Deletes every own route the kernel still has; answers the removed specs.
// What could not be deleted stays for the next attempt; what was already
// gone is forgotten.
std::vector<RouteSpec> removeAll(RouteReconciler& reconciler);

// Takes over the routes an earlier run could not delete, so that the next
// reconciliation deletes them unless they are planned again.
void adoptLeftovers(RouteReconciler& reconciler, const std::vector<RouteSpec>& specs);

// The failures of the connection's server bypass, in report order.
std::vector<std::pair<PlannedRoute, std::string>> serverBypassFailures(
    const ReconcileReport& report, const UUID& id);

// Destination as an unsigned number, then prefix length, both ascending.
bool routeOrder(const RouteSpec& left, const RouteSpec& right);

}  // namespace RouteReconciliation

}  // namespace pelorin
