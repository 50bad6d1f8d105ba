#pragma once

#include "core/engine/proxy/proxy_bypass_host.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of its proxy-bypass pass. Owned by the engine,
// which outlives it; called only on the engine's queue.
class EngineProxyHost final : public ProxyBypassHost {
 public:
  explicit EngineProxyHost(TunnelEngine& engine) : engine_(engine) {}

  std::vector<std::string> routedDomains() const override;
  Ledger& ledger() override;
  bool saveLedger() override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
