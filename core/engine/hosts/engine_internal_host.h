#pragma once

#include "core/engine/internal/internal_session_host.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of its internal sessions: every call reaches the
// engine's passes and its exit through its public entries. Owned by the engine, which outlives it;
// called only on the engine's queue.
class EngineInternalHost final : public InternalSessionHost {
 public:
  explicit EngineInternalHost(TunnelEngine& engine) : engine_(engine) {}

  const RouteReconciler& reconciler() const override;
  GatewayResolution resolveViaPhysicalDNS(const std::string& host) override;
  void refreshDomainAddresses(InternalSession& session, bool force) override;
  std::optional<std::optional<std::string>> exitInterfaceForGateway(bool requireConnected) override;
  bool exitEnabled() const override;
  std::optional<IPv4Address> exitTunnelAddress() const override;
  void saveProcesses(const TrackedProcesses& tracked) override;
  void saveState() override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
