/*
 * Wires the engine's parts together and brings outside events onto its work queue. make completes
 * the wiring that needs a shared pointer, and start then loads the language and posts the
 * bootstrap. Network changes, power events, shutdown and cleanup are posted as blocks that keep
 * the engine alive until they are done. What those blocks ask of the system gathers in one
 * SystemChanges, applied at the block's end, or earlier where a completion is about to be called.
 */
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
  engine->watchdog_.bind(engine);
  // The queue keeps this handler and the engine keeps the queue, so a strong pointer here would
  // form a cycle and the engine would never be freed.
  engine->queue_->setBlockEnd([weak] {
    if (std::shared_ptr<TunnelEngine> alive = weak.lock()) alive->changes_.applyNow();
  });
  engine->environment_.dns->setDirectAnswerHandler([weak](const DNSDirectAnswer& answer) {
    if (std::shared_ptr<TunnelEngine> alive = weak.lock())
      alive->directs_.acceptDirectAnswer(answer);
  });
  return engine;
}

// Members are initialised in the order the class declares them, not in the order written here. The
// environment, log centre, version and queue must be declared ahead of the members built from
// them, since the parameters of the same kind have been moved from by then.
TunnelEngine::TunnelEngine(EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
                           std::string version, std::shared_ptr<WorkQueue> queue)
    : environment_(std::move(environment)),
      version_(std::move(version)),
      queue_(std::move(queue)),
      logs_(std::move(logs)),
      stateFiles_(environment_.files, environment_.paths.supportDirectory, environment_.clock),
      routes_(routeHost_, state_, environment_, logs_, queue_),
      internals_(InternalSessions::make(internalHost_, state_, changes_, environment_, logs_,
                                        queue_, trackedProcesses_, checkLog_)),
      exits_(ExitSessions::make(exitHost_, exitCheckHost_, state_, changes_, environment_, logs_,
                                queue_, trackedProcesses_, checkLog_)),
      directs_(directHost_, state_, changes_, environment_, logs_, queue_),
      proxyBypass_(proxyHost_, environment_, logs_, queue_),
      watchdog_(watchdogHost_, state_, changes_, environment_, queue_),
      publisher_(snapshotHost_, state_, environment_, logs_, version_, queue_) {}

// The lambdas hold a bare this, so whoever keeps these appliers must not outlive the engine.
SystemChanges::Appliers TunnelEngine::systemAppliers() {
  return {
      .routes = [this](const auto& table,
                       const auto& verify) { return applyRoutes(table, verify); },
      .dns = [this] { return applySplitDNS(); },
      .proxy = [this](bool force) { proxyBypass_.apply(force); },
      .publish = [this] { publisher_.publish(); },
  };
}

void TunnelEngine::start() {
  // Read on the caller's thread before the bootstrap is posted, so a stored language is in force
  // when that block runs.
  loadLanguage();
  queue_->post([self = shared_from_this()] { self->bootstrap(); });
}

void TunnelEngine::loadLanguage() {
  if (std::optional<AppLanguage> language = stateFiles_.readLanguage())
    L10n::setLanguage(*language);
}

void TunnelEngine::waitUntilBootstrapped() {
  // The empty block does its work by its place in line: it comes after the bootstrap that start
  // posted. This relies on the queue running blocks one at a time and in order, and on start
  // having been called first.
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
    // The daemon stops the queue once told: nothing asked may wait for the
    // block's end.
    self->changes_.applyNow();
    (*done)();
  });
}

void TunnelEngine::cleanup(Completion completion) {
  queue_->post([self = shared_from_this(), done = onceCompletion(std::move(completion))] {
    // A failure to create it does not stop the recovery.
    createEngineDirectory(*self->environment_.files, self->environment_.paths,
                          EngineDirectory::state);
    self->recoverPreviousRun();
    // The block's end would come after the completion, so what the recovery asked for is applied
    // here, before the caller is told.
    self->changes_.applyNow();
    (*done)();
  });
}

void TunnelEngine::handleNetworkChange() {
  watchdog_.noteSystemChange();
  physicalNetworkChanged();
  // While the exit starts without its routes, the proxy pass waits for it.
  const bool exitComing = exits_->current() &&
                          exits_->current()->phase() == SessionPhase::starting &&
                          !exits_->current()->routesActive();
  if (!exitComing) changes_.requestProxy(true);
  // The session pointer is tested before the terms that read through it. An exit that is switched
  // off, or whose system settings were not applied yet, has nothing to assert again.
  if (state_.bootstrapped && environment_.settings->isLinux() && exits_->current() &&
      state_.enabledIDs.contains(exits_->current()->id) && exits_->current()->systemApplied)
    reassertExitSystemSettings();
}

void TunnelEngine::handlePowerEvent() {
  // Before the bootstrap a power event is dropped whole, while a network change still reaches the
  // watchdog and asks for the proxy pass.
  if (!state_.bootstrapped) return;
  watchdog_.noteSystemChange();
  physicalNetworkChanged();
  handleWake();
}

// The tunnel interfaces that are the engine's own.

std::set<std::string> TunnelEngine::ownTunnelInterfaces() const {
  std::set<std::string> names;
  for (const auto& [id, session] : internals_->all())
    if (session.tunnelInterface()) names.insert(*session.tunnelInterface());
  if (const std::shared_ptr<ExitSession>& exit = exits_->current()) {
    if (exit->utun()) names.insert(*exit->utun());
    // Added whenever there is an exit, even one that has no interface of its own to report yet. If
    // both names are the same, the set keeps one.
    names.insert(environment_.wireGuard->interfaceName());
  }
  return names;
}

}  // namespace pelorin
