#pragma once

#include <cstddef>
#include <functional>

#include "core/base/hasher.h"
#include "core/platform/route_spec.h"
#include "core/routing/route_purpose.h"

namespace pelorin {

// A route with the reason it exists: what the route planner hands to the
// route reconciler and what the reconciler reports back. Lives only in the
// daemon's memory; the ledger keeps bare RouteSpec values.
//
// Two planned routes are equal when destination (address and prefix),
// target (case and value) and purpose are equal.
struct PlannedRoute {
  RouteSpec spec;
  RoutePurpose purpose;

  void hashInto(Hasher& hasher) const { hasher.add(std::hash<RouteSpec>{}(spec)).add(purpose); }
  friend bool operator==(const PlannedRoute&, const PlannedRoute&) = default;
};

}  // namespace pelorin
