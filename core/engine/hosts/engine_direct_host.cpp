/*
 * Answers the direct domains' questions from the engine's current state, read anew on each call,
 * so a replaced exit shows at once.
 */
#include "core/engine/hosts/engine_direct_host.h"

#include "core/engine/tunnel_engine.h"
#include "core/status/connection_status.h"

namespace pelorin {

// An exit that is held but not enabled still gives its id.
std::optional<UUID> EngineDirectHost::exitID() const {
  if (const std::shared_ptr<ExitSession>& exit = engine_.exitSessions().current()) return exit->id;
  return std::nullopt;
}

bool EngineDirectHost::exitEnabled() const {
  const std::shared_ptr<ExitSession>& exit = engine_.exitSessions().current();
  return exit && engine_.state().isEnabled(exit->id);
}

bool EngineDirectHost::exitTakesDirectAnswers() const {
  const std::shared_ptr<ExitSession>& exit = engine_.exitSessions().current();
  return exit && engine_.state().isEnabled(exit->id) &&
         !connection_status::isFailure(exit->status()) && engine_.exitSessions().exitDNSRunning();
}

const RouteReconciler& EngineDirectHost::reconciler() const {
  return engine_.routePass().reconciler();
}

// Watching the engine through this pointer does not keep it alive.
std::weak_ptr<const void> EngineDirectHost::lifetime() const {
  return engine_.weak_from_this();
}

}  // namespace pelorin
