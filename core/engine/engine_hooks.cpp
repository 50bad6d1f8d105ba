// The engine's work that later parts of the service carry out: the previous
// run's recovery and the system restore, the network and wake passes, the
// direct-answer path, and the request handlers other than `hello`,
// `snapshot` and `clearLogs`. What stands here is what is true today: no
// part of the engine changes the system yet, so there is nothing to undo or
// restore, and a request the engine cannot serve yet is refused in words,
// never answered with a pretended success.

#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

HelperResponse notServedYet() { return HelperResponse::failure(tr("Служба пока не умеет выполнять этот запрос")); }

}  // namespace

void TunnelEngine::recoverPreviousRun() {}

void TunnelEngine::restoreSystem(bool) {}

void TunnelEngine::physicalNetworkChanged() {}

void TunnelEngine::handleWake() {}

void TunnelEngine::applyProxyBypass(bool) {}

void TunnelEngine::reassertExitSystemSettings(ExitSession&) {}

void TunnelEngine::acceptDirectAnswer(const DNSDirectAnswer& answer) {
  // On the relay's thread: only the box is touched; the rest is the queue's.
  pendingDirect_.update([&](std::vector<PendingDirectAnswer>& pending) { pending.push_back({answer, {}}); });
  queue_->post([weak = weak_from_this()] {
    if (std::shared_ptr<TunnelEngine> engine = weak.lock()) engine->handleDirectAnswer();
  });
}

void TunnelEngine::handleDirectAnswer() {
  // Nothing routes direct answers yet (no exit relay runs), so the answers
  // handed over have no route to update.
  pendingDirect_.take();
}

HelperResponse TunnelEngine::applyConfiguration(const PelorinConfiguration&) { return notServedYet(); }

HelperResponse TunnelEngine::stageRemote(const PelorinConfiguration&, const SecretsBundle&) { return notServedYet(); }

HelperResponse TunnelEngine::updateSecrets(const std::vector<SecretsChange>&) { return notServedYet(); }

HelperResponse TunnelEngine::replaceAll(const PelorinConfiguration&, const SecretsBundle&) { return notServedYet(); }

HelperResponse TunnelEngine::setEnabled(const UUID&, bool) { return notServedYet(); }

HelperResponse TunnelEngine::pause(const UUID&, const std::optional<GatewayPause>&) { return notServedYet(); }

HelperResponse TunnelEngine::disableAll() { return notServedYet(); }

HelperResponse TunnelEngine::probe(const UUID&) { return notServedYet(); }

HelperResponse TunnelEngine::prepareUninstall() { return notServedYet(); }

}  // namespace pelorin
