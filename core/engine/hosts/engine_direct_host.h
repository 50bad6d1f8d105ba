#pragma once

#include "core/engine/direct/direct_domains_host.h"

namespace pelorin {

class TunnelEngine;

// The engine as the host of its direct domains: every call reaches the
// engine's passes and sessions through its public entries. Owned by the engine, which outlives it;
// called only on the engine's queue, except `lifetime`.
class EngineDirectHost final : public DirectDomainsHost {
 public:
  explicit EngineDirectHost(TunnelEngine& engine) : engine_(engine) {}

  std::optional<UUID> exitID() const override;
  bool exitEnabled() const override;
  bool exitTakesDirectAnswers() const override;
  const RouteReconciler& reconciler() const override;
  std::weak_ptr<const void> lifetime() const override;

 private:
  TunnelEngine& engine_;
};

}  // namespace pelorin
