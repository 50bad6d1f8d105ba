/*
 * Gives the publisher its access to the engine: the queries read the engine's current state, and
 * the language write goes to its store. The sources and kept texts point into live sessions
 * without owning them, so use them only within the queue step that asked for them.
 */
#include "core/engine/publish/engine_snapshot_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

SnapshotSources EngineSnapshotHost::snapshotSources() const {
  const TunnelEngine& engine = engine_;
  return SnapshotSources{
      engine.state().configuration,
      engine.state().secrets,
      engine.state().enabledIDs,
      engine.state().gatewayPauses,
      engine.internals_->all(),
      *engine.internals_,
      engine.exits_->current().get(),
      engine.directs_,
      engine.state().physical,
      engine.state().foreignFullTunnel,
      engine.proxyBypass_.warning(),
      engine.checkLog_,
      [&engine](CheckKind check, const UUID& id) {
        return engine.state().isCheckEnabled(check, id);
      },
  };
}

KeptTexts EngineSnapshotHost::keptTexts() {
  return KeptTexts{engine_.internals_->all(), engine_.exits_->current().get(), engine_.proxyBypass_,
                   engine_.directs_};
}

std::optional<std::uint32_t> EngineSnapshotHost::owner() const {
  return engine_.state().owner;
}

bool EngineSnapshotHost::anyEnabled() const {
  return !engine_.state().enabledIDs.empty();
}

bool EngineSnapshotHost::bootstrapped() const {
  return engine_.state().bootstrapped;
}

void EngineSnapshotHost::saveLanguage(AppLanguage language) {
  engine_.store_.saveLanguage(language);
}

void EngineSnapshotHost::post(std::function<void()> work) {
  // `self` is not used in the body; holding it keeps the engine alive until the work has run. The
  // engine must already be owned by a shared_ptr, or `shared_from_this` throws.
  engine_.queue_->post([self = engine_.shared_from_this(), work = std::move(work)] { work(); });
}

}  // namespace pelorin
