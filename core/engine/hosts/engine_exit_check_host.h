#pragma once

#include "core/engine/exit/exit_session_checks.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of the exit's checks: routes and the
// direct-to-internet state from the engine, and the exit session's own
// operations on the engine's one exit, through its public entries. Owned by the engine, which
// outlives it; called only on the engine's queue.
class EngineExitCheckHost final : public ExitCheckHost {
 public:
  explicit EngineExitCheckHost(TunnelEngine& engine) : engine_(engine) {}

  const RouteReconciler& reconciler() const override;
  std::vector<IPv4Network> directNetworks() override;
  bool takeDirectLookupChanged() override;
  std::vector<DomainName> directDomains() const override;
  bool isDirectDomainFailing(const DomainName& domain) const override;
  RouteVerdict verifyBypassRoute(IPv4Address address, const PhysicalNetwork& physical,
                                 const RoutingTable* table) override;
  bool isCurrentExit(const ExitSession& session) const override;

  std::string recoverExit(ExitSession& session) override;
  void reportExitVPNConflict(ExitSession& session, const std::string& text) override;
  void refreshExitHandshake(ExitSession& session) override;
  void markExitConnected(ExitSession& session) override;
  void checkExternalIPv4(ExitSession& session, bool force) override;
  void checkExitPathMTU(ExitSession& session) override;

  void stopDNSRelay() override;
  void updateDNSForwarder() override;
  void reopenSharedDNS() override;
  void applyExitSystemSettings(ExitSession& session) override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
