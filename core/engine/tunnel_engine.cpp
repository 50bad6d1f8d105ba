#include "core/engine/tunnel_engine.h"

#include "core/dispatch/once_callback.h"
#include "core/text/l10n.h"

namespace pelorin {

std::shared_ptr<TunnelEngine> TunnelEngine::make(EngineEnvironment environment,
                                                 std::shared_ptr<LogCenter> logs,
                                                 std::string version,
                                                 std::shared_ptr<WorkQueue> queue) {
  std::shared_ptr<TunnelEngine> engine(new TunnelEngine(std::move(environment), std::move(logs),
                                                        std::move(version), std::move(queue)));
  // Last: the relay hands direct answers over on its own thread, reaching the
  // engine only while it exists.
  std::weak_ptr<TunnelEngine> weak = engine;
  engine->environment_.dns->setDirectAnswerHandler([weak](const DNSDirectAnswer& answer) {
    if (std::shared_ptr<TunnelEngine> alive = weak.lock()) alive->acceptDirectAnswer(answer);
  });
  return engine;
}

TunnelEngine::TunnelEngine(EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
                           std::string version, std::shared_ptr<WorkQueue> queue)
    : environment_(std::move(environment)),
      version_(std::move(version)),
      queue_(std::move(queue)),
      logs_(std::move(logs)),
      stateFiles_(environment_.files, environment_.paths.supportDirectory, environment_.clock),
      ledgerFile_(environment_.files, environment_.paths.supportDirectory, environment_.clock,
                  [logs = logs_](const WatchdogRecord& record) { logs->appendWatchdog(record); }),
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

namespace {

// A completion the daemon waits for: called by its block, or, when the queue
// never runs the block (it is shutting down) or the block throws, as the
// block goes.
std::shared_ptr<OnceCallback<>> onceCompletion(TunnelEngine::Completion completion) {
  return std::make_shared<OnceCallback<>>(
      std::move(completion), [](const TunnelEngine::Completion& dropped) { dropped(); });
}

}  // namespace

void TunnelEngine::shutdown(Completion completion) {
  queue_->post([self = shared_from_this(), done = onceCompletion(std::move(completion))] {
    self->cancelTimers();
    self->restoreSystem(false);
    (*done)();
  });
}

void TunnelEngine::cleanup(Completion completion) {
  queue_->post([self = shared_from_this(), done = onceCompletion(std::move(completion))] {
    // A failure to create it does not stop the recovery.
    createEngineDirectory(*self->environment_.files, self->environment_.paths,
                          EngineDirectory::state);
    self->recoverPreviousRun();
    (*done)();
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
  std::lock_guard guard(snapshotLock_);
  published_ = std::move(snapshot);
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
  // The exit's own steps (a proxy check held back while it starts, its
  // system settings asserted again) join here with the exit session.
  applyProxyBypass(true);
}

void TunnelEngine::acceptDirectAnswer(const DNSDirectAnswer& answer) {
  // On the relay's thread: only the box is touched; the rest is the queue's.
  pendingDirect_.update([&](std::vector<PendingDirectAnswer>& pending) {
    pending.push_back({answer, {}});
  });
  queue_->post([weak = weak_from_this()] {
    if (std::shared_ptr<TunnelEngine> engine = weak.lock()) engine->handleDirectAnswer();
  });
}

void TunnelEngine::handlePowerEvent() {
  if (!bootstrapped_) return;
  physicalNetworkChanged();
  handleWake();
}

}  // namespace pelorin
