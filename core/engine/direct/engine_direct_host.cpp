/*
 * Answers questions about the engine from the engine's own members at the moment of the call, and
 * passes requests for routes and publishing on to it. Nothing is kept here, so two calls may
 * differ if the engine changed between them. The exit questions start from the current exit
 * session, which may be absent.
 */
#include "core/engine/direct/engine_direct_host.h"

#include "core/engine/tunnel_engine.h"
#include "core/status/connection_status.h"

namespace pelorin {

const PelorinConfiguration& EngineDirectHost::configuration() const {
  return engine_.configuration_;
}

const std::optional<PhysicalNetwork>& EngineDirectHost::physical() const {
  return engine_.physical_;
}

std::optional<UUID> EngineDirectHost::exitID() const {
  if (const std::shared_ptr<ExitSession>& exit = engine_.exits_->current()) return exit->id;
  return std::nullopt;
}

bool EngineDirectHost::exitEnabled() const {
  const std::shared_ptr<ExitSession>& exit = engine_.exits_->current();
  return exit && engine_.enabledIDs_.contains(exit->id);
}

bool EngineDirectHost::exitTakesDirectAnswers() const {
  const std::shared_ptr<ExitSession>& exit = engine_.exits_->current();
  return exit && engine_.enabledIDs_.contains(exit->id) &&
         !connection_status::isFailure(exit->status()) && engine_.exits_->exitDNSRunning();
}

void EngineDirectHost::applyRoutes(bool verifyWatched) {
  if (verifyWatched) {
    engine_.applyRoutes(std::nullopt, engine_.routes_.routesWithCheckOn());
  } else {
    engine_.applyRoutes(std::nullopt, [](const RoutePurpose&) { return false; });
  }
}

const RouteReconciler& EngineDirectHost::reconciler() const {
  return engine_.routes_.reconciler();
}

void EngineDirectHost::publish() {
  engine_.publisher_.publish();
}

// The weak pointer does not keep the engine alive; work that outlasts a call has to lock it before
// touching anything the engine owns.
std::weak_ptr<const void> EngineDirectHost::lifetime() const {
  return engine_.weak_from_this();
}

}  // namespace pelorin
