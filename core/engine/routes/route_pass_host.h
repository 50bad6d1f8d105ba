#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/config/pelorin_configuration.h"
#include "core/engine/exit/exit_session.h"
#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"
#include "core/routing/route_plan.h"

namespace pelorin {

// What the route pass asks of the engine around it, beyond the shared state
// it is given: the sessions whose routes it plans and the direct domains'
// addresses. The engine is the host in
// service. Called only on the engine's queue, except `lifetime`.
class RoutePassHost {
 public:
  virtual ~RoutePassHost() = default;

  // The exit's session, or none.
  virtual const std::shared_ptr<ExitSession>& exit() const = 0;
  // The routing input of every enabled internal session, each under its
  // connection's display name, in configuration order.
  virtual std::vector<InternalRouteInput> internalRouteInputs() const = 0;
  // The addresses the direct domains resolved to, and the servers their
  // look-ups ask.
  virtual std::vector<IPv4Address> directResolvedAddresses() const = 0;
  virtual std::vector<IPv4Address> directLookupServers() const = 0;
  // Tells the direct domains that a route pass ran.
  virtual void routesChanged() = 0;
  // Tells the watchdog pass that the routes may have changed under the
  // readings it is taking.
  virtual void noteSystemChange() = 0;
  // Alive while the host is: work posted after a pass runs only then.
  virtual std::weak_ptr<const void> lifetime() const = 0;
};

}  // namespace pelorin
