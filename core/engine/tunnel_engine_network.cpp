// The engine's look at the physical network (every monitor pass and every
// platform event) and what it does after the computer slept.

#include "core/engine/physical_network_change.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr double kWakeCheckDelaySeconds = 1;

}  // namespace

void TunnelEngine::physicalNetworkChanged() {
  if (!state_.bootstrapped) return;
  // What an exit's start read of the network is the baseline to compare with.
  exits_->completePhysicalReading();
  releaseKeptProtection();
  // Asked once and kept, since both the quiet end and the full pass below act on the same answer.
  const bool woke = environment_.power->checkWake();
  const std::optional<PhysicalNetwork> current = environment_.network->physicalNetwork();
  const std::optional<PhysicalNetwork> before = state_.physical;

  auto quietEnd = [&] {
    internals_->restartMovedInternals();
    if (woke) handleWake();
    exits_->updateSharedDNS();
    exits_->logDNSSummary();
  };

  bool changed = false;
  // An exit (re)started by this pass already runs on the new network.
  const bool hadExit = exits_->current() != nullptr;
  // Taken before the switch, since startWaitingSessions may start the exit inside it; the ticket
  // then no longer matches, and the check further down skips that exit.
  const GenerationTicket exitRun =
      hadExit ? exits_->current()->generation.ticket() : GenerationTicket();
  switch (classifyPhysicalChange(before, current, exits_->exitDNSView())) {
    case PhysicalChange::ownExitDNS:
      state_.physical = current;
      quietEnd();
      return;
    case PhysicalChange::unchanged:
      quietEnd();
      return;
    case PhysicalChange::sameAttachment:
      // `changed` stays false here: routes and DNS are asked for again, but no move is logged and
      // the exit isn't told of one.
      state_.physical = current;
      break;
    case PhysicalChange::moved: {
      WatchdogRecord record;
      record.time = environment_.clock();
      record.ok = true;
      record.profileName = "—";
      record.check = tr("Сеть");
      record.result = tr("физическая сеть: %@ → %@", before ? before->description() : tr("нет"),
                         current ? current->description() : tr("нет"));
      record.action = current ? tr("обходные маршруты на новую сеть") : tr("ждём сеть");
      logs_->appendWatchdog(record);
      // Stored before the waiting sessions start, so anything their start reads from
      // state_.physical is the new network.
      state_.physical = current;
      changed = true;
      startWaitingSessions();
      break;
    }
  }

  internals_->restartMovedInternals();
  // At once: the server's bypass on the new network stands before the look-ups and the peer.
  changes_.applyRoutesNow();
  if (const std::shared_ptr<ExitSession>& exit = exits_->current()) {
    if (exit->systemApplied) exits_->applyExitSystemSettings(exit);
    if (exit) directs_.resolveInParallel(true);
  }
  changes_.requestRoutes();
  changes_.requestDNS();
  if (changed && state_.physical && exits_->current() &&
      state_.enabledIDs.contains(exits_->current()->id) && hadExit && exitRun.isCurrent() &&
      exitRun.isFor(exits_->current()->generation))
    exits_->exitPhysicalNetworkChanged(exits_->current());
  changes_.requestPublish();
  if (woke) handleWake();
  exits_->updateSharedDNS();
  exits_->logDNSSummary();
}

void TunnelEngine::startWaitingSessions() {
  const std::shared_ptr<ExitSession>& exit = exits_->current();
  internals_->startWaitingSessions();
  if (exit && exit->phase() == SessionPhase::waitingRetry && !exit->pendingAction() &&
      state_.enabledIDs.contains(exit->id) && !connection_status::isFailure(exit->status()))
    exits_->startExit(exit);
}

void TunnelEngine::handleWake() {
  watchdog_.noteSystemChange();
  WatchdogRecord record;
  record.time = environment_.clock();
  record.ok = true;
  record.profileName = "—";
  record.check = tr("Сон");
  record.result = environment_.power->wakeText();
  record.action = tr("все проверки через 1 с");
  logs_->appendWatchdog(record);
  // Before the start below, so the sessions it starts don't carry attempts from before the sleep.
  internals_->resetAttemptsAfterWake();
  startWaitingSessions();
  // The weak pointer lets the engine go within that second; the block then does nothing.
  queue_->postDelayed(Seconds(kWakeCheckDelaySeconds), [weak = weak_from_this()] {
    if (std::shared_ptr<TunnelEngine> engine = weak.lock()) engine->tick();
  });
}

}  // namespace pelorin
