#pragma once

#include "core/engine/watchdog/watchdog_pass_host.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of its watchdog pass and timers. Owned by the
// engine, which outlives it; called only on the engine's queue.
class EngineWatchdogHost final : public WatchdogPassHost {
 public:
  explicit EngineWatchdogHost(TunnelEngine& engine) : engine_(engine) {}

  bool dnsRemovalPending() const override;
  InternalSessions& internalSessions() const override;
  ExitSessions& exitSessions() const override;
  DirectDomains& directDomains() const override;
  void noteForeignFullTunnel(const RoutingTable& table) override;
  void physicalNetworkChanged() override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
