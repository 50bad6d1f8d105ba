// Where the engine's handlers start, stop and restart sessions, and give
// back what a running exit kept on the system. The request handlers, the
// start and the restore reach the sessions only through these operations:
// the internal ones through the engine's internal sessions, the exit
// through its sessions (exit/).

#include "core/engine/tunnel_engine.h"

namespace pelorin {

void TunnelEngine::startInternal(InternalSession& session) {
  watchdog_.noteSystemChange();
  internals_->startInternal(session);
}

void TunnelEngine::startPreparedInternal(InternalSession& session) {
  if (internals_->holdStoredPause(session)) return;
  if (session.process() && session.process()->isRunning()) {
    session.attempts = 0;
    restartInternal(session, Progress::connecting);
  } else {
    startInternal(session);
  }
}

void TunnelEngine::stopInternal(InternalSession& session) {
  watchdog_.noteSystemChange();
  internals_->stopInternal(session);
}

void TunnelEngine::restartInternal(InternalSession& session) {
  watchdog_.noteSystemChange();
  internals_->restartInternal(session);
}

void TunnelEngine::restartInternal(InternalSession& session, Progress progress) {
  watchdog_.noteSystemChange();
  internals_->restartInternal(session, progress);
}

void TunnelEngine::reassertExitSystemSettings() {
  watchdog_.noteSystemChange();
  exits_->reassertExitSystemSettings();
}

void TunnelEngine::clearGatewayPause(const UUID& id) {
  internals_->clearGatewayPause(id);
}

void TunnelEngine::enterGatewayPause(InternalSession& session, const GatewayPause& pause) {
  internals_->enterGatewayPause(session, pause);
}

}  // namespace pelorin
