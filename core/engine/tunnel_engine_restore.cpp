// Taking the computer back to how it was before the engine touched it: on
// the daemon's stop (the enabled connections are kept for the next start)
// and before an uninstall (they are forgotten).

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/engine/tunnel_engine.h"
#include "core/routing/route_reconciliation.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr auto kStopGrace = std::chrono::milliseconds(3000);
constexpr auto kStopPoll = std::chrono::milliseconds(100);

// Waits until none of the processes runs, or the grace time is over. The
// wait blocks the engine's queue and uses the system's clock: no delay the
// queue schedules would run while the restore holds it.
void waitForStop(const std::vector<std::shared_ptr<ManagedProcess>>& stopping) {
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  for (;;) {
    bool running = std::any_of(stopping.begin(), stopping.end(),
                               [](const auto& process) { return process->isRunning(); });
    if (!running || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kStopPoll);
  }
}

}  // namespace

void TunnelEngine::restoreSystem(bool forgetEnabled) {
  std::vector<std::shared_ptr<ManagedProcess>> stopping;
  for (auto& [id, session] : internals_->all()) {
    if (session.process()) stopping.push_back(session.process());
    stopInternal(session);
  }
  if (const std::shared_ptr<ExitSession>& exit = exits_->current()) {
    if (exit->process()) stopping.push_back(exit->process());
    exits_->stopExit();
  }
  waitForStop(stopping);
  for (const auto& process : stopping) {
    if (process->isRunning()) process->kill();
  }

  if (forgetEnabled) {
    state_.enabledIDs.clear();
    state_.gatewayPauses.clear();
    store_.saveState();
  }

  // What the stopped sessions asked for would put back what the restore
  // takes away.
  changes_.discard();
  std::vector<RouteSpec> removed = RouteReconciliation::removeAll(routes_.reconciler());
  if (!removed.empty())
    logEvent(std::nullopt, tr("Маршруты"),
             tr("сняты маршруты Пелорина: %@", std::to_string(removed.size())),
             tr("система как до Пелорина"));

  removeAllSplitDNS();
  std::vector<std::string> given = exits_->removeExitSharingNAT();
  proxyBypass_.restoreSystem();
  for (const std::string& text : given)
    logEvent(std::nullopt, tr("Настройки сети"), text, tr("возвращено"));

  trackedProcesses_.forgetExited();
  trackedProcesses_.recordIn(routes_.ledger());
  routes_.saveLedger();
  changes_.requestPublish();
}

}  // namespace pelorin
