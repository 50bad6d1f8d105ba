/*
 * Gathers the engine parts that the publisher builds its snapshot and kept texts from, saves the
 * chosen language, and puts the publisher's work on the engine's queue.
 */
#include "core/engine/hosts/engine_snapshot_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

SnapshotSources EngineSnapshotHost::snapshotSources() const {
  TunnelEngine& engine = engine_;
  return SnapshotSources{
      engine.internalSessions().all(),       engine.internalSessions(),
      engine.exitSessions().current().get(), engine.directDomains(),
      engine.proxyBypass().warning(),        engine.checkLog(),
  };
}

KeptTexts EngineSnapshotHost::keptTexts() {
  return KeptTexts{engine_.internalSessions().all(), engine_.exitSessions().current().get(),
                   engine_.proxyBypass(), engine_.directDomains()};
}

void EngineSnapshotHost::saveLanguage(AppLanguage language) {
  engine_.stateStore().saveLanguage(language);
}

void EngineSnapshotHost::post(std::function<void()> work) {
  // The strong reference keeps the engine alive until the posted work has run, even if its other
  // owners let go of it meanwhile.
  engine_.queue()->post([self = engine_.shared_from_this(), work = std::move(work)] { work(); });
}

}  // namespace pelorin
