#include "core/engine/publish/engine_snapshot_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

SnapshotSources EngineSnapshotHost::snapshotSources() const {
  const TunnelEngine& engine = engine_;
  return SnapshotSources{
      engine.configuration_,
      engine.secrets_,
      engine.enabledIDs_,
      engine.gatewayPauses_,
      engine.internals_->all(),
      *engine.internals_,
      engine.exits_->current().get(),
      engine.directs_,
      engine.physical_,
      engine.foreignFullTunnel_,
      engine.proxyBypass_.warning(),
      engine.checkLog_,
      [&engine](CheckKind check, const UUID& id) { return engine.isCheckEnabled(check, id); },
  };
}

KeptTexts EngineSnapshotHost::keptTexts() {
  return KeptTexts{engine_.internals_->all(), engine_.exits_->current().get(), engine_.proxyBypass_,
                   engine_.directs_};
}

std::optional<std::uint32_t> EngineSnapshotHost::owner() const {
  return engine_.owner_;
}

bool EngineSnapshotHost::anyEnabled() const {
  return !engine_.enabledIDs_.empty();
}

bool EngineSnapshotHost::bootstrapped() const {
  return engine_.bootstrapped_;
}

void EngineSnapshotHost::saveLanguage(AppLanguage language) {
  engine_.store_.saveLanguage(language);
}

void EngineSnapshotHost::post(std::function<void()> work) {
  engine_.queue_->post([self = engine_.shared_from_this(), work = std::move(work)] { work(); });
}

}  // namespace pelorin
