#pragma once

#include "core/engine/routes/route_pass_host.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of its route pass. Owned by the engine, which
// outlives it; called only on the engine's queue, except `lifetime`.
class EngineRouteHost final : public RoutePassHost {
 public:
  explicit EngineRouteHost(TunnelEngine& engine) : engine_(engine) {}

  const std::shared_ptr<ExitSession>& exit() const override;
  std::vector<InternalRouteInput> internalRouteInputs() const override;
  std::vector<IPv4Address> directResolvedAddresses() const override;
  std::vector<IPv4Address> directLookupServers() const override;
  void routesChanged() override;
  void noteSystemChange() override;
  std::weak_ptr<const void> lifetime() const override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
