#include "core/engine/tunnel_engine.h"

#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/text/l10n.h"

namespace pelorin {

MaskFactory TunnelEngine::defaultMaskFactory() {
  // The same relay a MaskedEndpointRelay holds: rebinding on, lock off (the
  // exit start sets the lock for in-kernel WireGuard).
  return []() -> std::shared_ptr<MaskRelaying> {
    std::shared_ptr<WireGuardMaskRelay> relay = WireGuardMaskRelay::init();
    relay->setRebindsOnRetry(true);
    return relay;
  };
}

std::shared_ptr<TunnelEngine> TunnelEngine::make(EngineEnvironment environment,
                                                 std::shared_ptr<LogCenter> logs,
                                                 std::string version,
                                                 std::shared_ptr<WorkQueue> queue,
                                                 MaskFactory makeMask) {
  std::shared_ptr<TunnelEngine> engine(new TunnelEngine(std::move(environment), std::move(logs),
                                                        std::move(version), std::move(queue),
                                                        std::move(makeMask)));
  // Last: the relay hands direct answers over on its own thread, reaching the
  // engine only while it exists.
  std::weak_ptr<TunnelEngine> weak = engine;
  engine->environment_.dns->setDirectAnswerHandler([weak](const DNSDirectAnswer& answer) {
    if (std::shared_ptr<TunnelEngine> alive = weak.lock()) alive->acceptDirectAnswer(answer);
  });
  return engine;
}

TunnelEngine::TunnelEngine(EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
                           std::string version, std::shared_ptr<WorkQueue> queue,
                           MaskFactory makeMask)
    : environment_(std::move(environment)),
      version_(std::move(version)),
      queue_(std::move(queue)),
      logs_(std::move(logs)),
      makeMask_(makeMask ? std::move(makeMask) : defaultMaskFactory()),
      stateFiles_(environment_.files, environment_.paths.supportDirectory, environment_.clock),
      reconciler_(environment_.routes) {
  published_.generatedAt = environment_.clock();
  published_.helperVersion = version_;
}

void TunnelEngine::start() {
  loadLanguage();
  queue_->post([self = shared_from_this()] { self->bootstrap(); });
}

void TunnelEngine::loadLanguage() {
  if (std::optional<AppLanguage> language = stateFiles_.readLanguage())
    L10n::setLanguage(*language);
}

void TunnelEngine::waitUntilBootstrapped() {
  queue_->runSync([] {});
}

void TunnelEngine::networkChanged() {
  queue_->post([self = shared_from_this()] { self->handleNetworkChange(); });
}

void TunnelEngine::powerEvent() {
  queue_->post([self = shared_from_this()] { self->handlePowerEvent(); });
}

void TunnelEngine::shutdown(Completion completion) {
  queue_->post([self = shared_from_this(), completion = std::move(completion)] {
    self->cancelTimers();
    self->restoreSystem(false);
    completion();
  });
}

void TunnelEngine::cleanup(Completion completion) {
  queue_->post([self = shared_from_this(), completion = std::move(completion)] {
    // A failure to create it does not stop the recovery.
    createEngineDirectory(*self->environment_.files, self->environment_.paths,
                          EngineDirectory::state);
    self->recoverPreviousRun();
    completion();
  });
}

EngineSnapshot TunnelEngine::publishedSnapshot() const {
  std::lock_guard guard(snapshotLock_);
  return published_;
}

std::string TunnelEngine::publishedDigest() const {
  std::lock_guard guard(snapshotLock_);
  return published_.configurationDigest;
}

void TunnelEngine::storePublished(EngineSnapshot snapshot) {
  {
    std::lock_guard guard(snapshotLock_);
    published_ = snapshot;
  }
  if (snapshotObserver_) snapshotObserver_(snapshot);
}

void TunnelEngine::cancelTimers() {
  watchdogTimer_.cancel();
  pingTimer_.cancel();
  monitorTimer_.cancel();
  timerPeriods_.reset();
}

void TunnelEngine::bootstrap() {
  if (bootstrapped_) return;
  bootstrapped_ = true;
  // Failures are not fatal: the files below then simply stay unwritten.
  createEngineDirectory(*environment_.files, environment_.paths, EngineDirectory::state);
  createEngineDirectory(*environment_.files, environment_.paths, EngineDirectory::run);
  recoverPreviousRun();
  loadState();
  updateLogRedactions();
  // The physical network, the start record, the enabled sessions, the
  // release of a kept protection, the timers and the first publish follow
  // here as the session and timer work joins the engine.
}

void TunnelEngine::handleNetworkChange() {
  physicalNetworkChanged();
  if (exit_ && exit_->phase == SessionPhase::starting && !exit_->routesActive) {
    lastProxyCheck_.reset();
  } else {
    applyProxyBypass(true);
  }
  if (bootstrapped_ && environment_.settings->isLinux() && exit_ &&
      enabledIDs_.contains(exit_->id) && exit_->systemApplied) {
    reassertExitSystemSettings(*exit_);
  }
}

void TunnelEngine::handlePowerEvent() {
  if (!bootstrapped_) return;
  physicalNetworkChanged();
  handleWake();
}

}  // namespace pelorin
