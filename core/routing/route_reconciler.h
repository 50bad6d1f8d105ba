#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/platform/route_managing.h"
#include "core/platform/route_spec.h"
#include "core/routing/planned_route.h"
#include "core/routing/route_purpose.h"

namespace pelorin {

// What one reconciliation did, each list in the order its entries were made.
// Reason texts are already in the current language.
struct ReconcileReport {
  std::vector<PlannedRoute> added;
  std::vector<RouteSpec> removed;
  std::vector<PlannedRoute> repaired;
  std::vector<PlannedRoute> replacedForeign;  // each also in `added` or `repaired`
  std::vector<std::pair<PlannedRoute, std::string>> failed;
  // The failed routes whose destination another route holds (the kernel
  // answered that it exists and it could not be replaced); every other
  // failure (a time-out, a refused change) is not an occupied address.
  std::vector<RouteSpec> occupied;
  std::vector<std::pair<RouteSpec, std::string>> failedRemovals;

  bool isEmpty() const {
    return added.empty() && removed.empty() && repaired.empty() && replacedForeign.empty() &&
           failed.empty() && failedRemovals.empty();
  }

  // Whether the route failed because its destination is held by another route.
  bool isOccupied(const RouteSpec& spec) const {
    return std::find(occupied.begin(), occupied.end(), spec) != occupied.end();
  }

  friend bool operator==(const ReconcileReport&, const ReconcileReport&) = default;
};

// The engine's memory of the routes it owns in the kernel: those it believes
// installed, each with the purpose it was last planned for, and those it must
// still remove. A spec is never in both. Touched only on the engine's queue.
//
// The reconciliation itself (making the kernel match a plan, removing every
// own route, taking over a previous run's leftovers) is the routing layer's
// and works on these two memories.
struct RouteReconciler {
  std::shared_ptr<RouteManaging> routes;
  std::unordered_map<RouteSpec, RoutePurpose> installed;
  std::unordered_set<RouteSpec> undeleted;

  // A reconciler over the route manager with nothing installed or undeleted.
  explicit RouteReconciler(std::shared_ptr<RouteManaging> manager) : routes(std::move(manager)) {}
};

}  // namespace pelorin
