// Where the engine's handlers start, stop and restart sessions, and give
// back what a running exit kept on the system. The request handlers, the
// start and the restore reach the sessions only through these operations:
// the internal ones through the engine's internal sessions, the exit
// through its session work (exit_*.cpp).

#include "core/engine/tunnel_engine.h"

namespace pelorin {

void TunnelEngine::startInternal(InternalSession& session) {
  internals_->startInternal(session);
}

void TunnelEngine::stopInternal(InternalSession& session) {
  internals_->stopInternal(session);
}

void TunnelEngine::restartInternal(InternalSession& session) {
  internals_->restartInternal(session);
}

// The exit's operations of the handlers, over the exit session's own
// (exit_start.cpp, exit_supervision.cpp, exit_system_pass.cpp).
void TunnelEngine::startExit() {
  if (!exit_) return;
  if (exit_->process && exit_->process->isRunning()) {
    exit_->attempts = 0;
    exit_->enter(ConnectionStatus::connecting);
    restartExit(exit_);
    return;
  }
  startExit(exit_);
}

void TunnelEngine::stopExit() {
  if (exit_) stopExit(exit_);
}

void TunnelEngine::restartExit() {
  if (exit_) restartExit(exit_);
}

void TunnelEngine::applyExitSystemSettings() {
  if (exit_) applyExitSystemSettings(exit_);
}

void TunnelEngine::reassertExitSystemSettings() {
  if (exit_) reassertExitSystemSettings(exit_);
}

HelperResponse TunnelEngine::pause(const UUID& id, const std::optional<GatewayPause>& pause) {
  return internals_->pause(id, pause);
}

void TunnelEngine::clearGatewayPause(const UUID& id) {
  internals_->clearGatewayPause(id);
}

void TunnelEngine::enterGatewayPause(InternalSession& session, const GatewayPause& pause) {
  internals_->enterGatewayPause(session, pause);
}

}  // namespace pelorin
