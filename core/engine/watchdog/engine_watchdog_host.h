#pragma once

#include "core/engine/watchdog/watchdog_pass_host.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of its watchdog pass and timers. Owned by the
// engine, which outlives it; called only on the engine's queue.
class EngineWatchdogHost final : public WatchdogPassHost {
 public:
  explicit EngineWatchdogHost(TunnelEngine& engine) : engine_(engine) {}

  bool bootstrapped() const override;
  const WatchdogSettings& watchdogSettings() const override;
  bool hasEnabledConnection() const override;
  bool isEnabled(const UUID& id) const override;
  bool isCheckEnabled(CheckKind check, const UUID& id) const override;
  bool dnsRemovalPending() const override;
  InternalSessions& internalSessions() const override;
  ExitSessions& exitSessions() const override;
  DirectDomains& directDomains() const override;
  void noteForeignFullTunnel(const RoutingTable& table) override;
  ReconcileReport applyRoutes(const RoutingTable& table) override;
  DNSPass::Report applySplitDNS() override;
  void applyProxyBypass() override;
  void publish() override;
  void physicalNetworkChanged() override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
