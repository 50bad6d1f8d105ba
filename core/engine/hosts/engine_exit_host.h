#pragma once

#include "core/engine/exit/exit_session_host.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of its exit session: every call reaches the
// engine's passes and its internal sessions through its public entries. Owned by the engine, which
// outlives it; called only on the engine's queue.
class EngineExitHost final : public ExitSessionHost {
 public:
  explicit EngineExitHost(TunnelEngine& engine) : engine_(engine) {}

  std::set<std::string> ownTunnelInterfaces() const override;
  std::int64_t routePasses() const override;
  void resolveInParallel(bool force) override;
  void updateDNSForwarder() override;
  void forgetDirectLookups() override;
  void clearDirectFastPath() override;
  std::pair<std::optional<IPv4Address>, std::optional<std::string>> resolveViaPhysicalDNS(
      const std::string& name) override;
  std::optional<std::string> bypassRouteProblem(IPv4Address address,
                                                const PhysicalNetwork& physical) override;
  void startSessionsWaitingForExit() override;
  Ledger& ledger() override;
  bool saveLedger() override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
