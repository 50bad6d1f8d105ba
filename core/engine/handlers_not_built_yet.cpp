// The engine's handlers that are not built yet: the previous run's recovery
// and the system restore, the timers, the network and wake passes, the
// handling of direct answers, and the requests other than `hello`,
// `snapshot` and `clearLogs`. What stands here is what is true today: no
// part of the engine changes the system or runs a timer yet, so there is
// nothing to undo, restore or stop, and a request the engine cannot serve
// yet is refused in words, never answered with a pretended success. Each
// handler leaves this file when it is built.

#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

HelperResponse notServedYet() {
  return HelperResponse::failure(tr("Служба пока не умеет выполнять этот запрос"));
}

}  // namespace

void TunnelEngine::recoverPreviousRun() {}

void TunnelEngine::restoreSystem(bool) {}

void TunnelEngine::physicalNetworkChanged() {}

void TunnelEngine::handleWake() {}

void TunnelEngine::applyProxyBypass(bool) {}

void TunnelEngine::cancelTimers() {}

void TunnelEngine::handleDirectAnswer() {
  // Nothing routes direct answers yet (no exit relay runs), so the answers
  // handed over have no route to update.
  pendingDirect_.take();
}

HelperResponse TunnelEngine::applyConfiguration(const PelorinConfiguration&) {
  return notServedYet();
}

HelperResponse TunnelEngine::stageRemote(const PelorinConfiguration&, const SecretsBundle&) {
  return notServedYet();
}

HelperResponse TunnelEngine::updateSecrets(const std::vector<SecretsChange>&) {
  return notServedYet();
}

HelperResponse TunnelEngine::replaceAll(const PelorinConfiguration&, const SecretsBundle&) {
  return notServedYet();
}

HelperResponse TunnelEngine::setEnabled(const UUID&, bool) {
  return notServedYet();
}

HelperResponse TunnelEngine::pause(const UUID&, const std::optional<GatewayPause>&) {
  return notServedYet();
}

HelperResponse TunnelEngine::disableAll() {
  return notServedYet();
}

HelperResponse TunnelEngine::probe(const UUID&) {
  return notServedYet();
}

HelperResponse TunnelEngine::prepareUninstall() {
  return notServedYet();
}

}  // namespace pelorin
