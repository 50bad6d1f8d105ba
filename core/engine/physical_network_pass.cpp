// The engine's look at the physical network (every monitor pass and every
// platform event) and what it does after the computer slept.

#include "core/engine/physical_network_change.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The watchdog text in handleWake spells out this one second, so the two have to change together.
constexpr double kWakeCheckDelaySeconds = 1;

}  // namespace

// Without an exit there is no view, and then no DNS change can count as the exit's own. A non-null
// exitDNS() is what marks the DNS as scoped.
std::optional<ExitDNSView> TunnelEngine::exitDNSView() const {
  if (!exit_) return std::nullopt;
  ExitDNSView view;
  view.systemApplied = exit_->systemApplied;
  view.scopedDNS = environment_.settings->exitDNS() != nullptr;
  view.mode = exit_->dnsMode;
  view.servers = exit_->profile.dnsServerAddresses();
  return view;
}

void TunnelEngine::physicalNetworkChanged() {
  if (!bootstrapped_) return;
  // What an exit's start read of the network is the baseline to compare with.
  completePhysicalReading();
  releaseKeptProtection();
  // Asked once per pass and kept, since both the quiet ending and the full path act on it.
  const bool woke = environment_.power->checkWake();
  const std::optional<PhysicalNetwork> current = environment_.network->physicalNetwork();
  const std::optional<PhysicalNetwork> before = physical_;

  // Ends a pass that found nothing to reroute: routes, split DNS and the snapshot are not touched
  // here, but a wake is still handled.
  auto quietEnd = [&] {
    internals_->restartMovedInternals();
    if (woke) handleWake();
    updateSharedDNS();
    logDNSSummary();
  };

  // Set only for a move. After sameAttachment the routes are applied again, yet the exit is not
  // told of a new network.
  bool changed = false;
  // An exit (re)started by this pass already runs on the new network.
  const bool hadExit = exit_ != nullptr;
  // Taken before startWaitingSessions can start the exit anew, so that the check near the end can
  // tell the old run from a new one.
  const GenerationTicket exitRun = hadExit ? exit_->generation.ticket() : GenerationTicket();
  switch (classifyPhysicalChange(before, current, exitDNSView())) {
    case PhysicalChange::ownExitDNS:
      // The exit's servers become part of the baseline, so the next equal reading counts as
      // unchanged.
      physical_ = current;
      quietEnd();
      return;
    case PhysicalChange::unchanged:
      quietEnd();
      return;
    case PhysicalChange::sameAttachment:
      physical_ = current;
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
      // Stored before the waiting sessions start, so that they find the new network in physical_.
      physical_ = current;
      changed = true;
      startWaitingSessions();
      break;
    }
  }

  internals_->restartMovedInternals();
  applyRoutes();
  if (exit_) {
    if (exit_->systemApplied) applyExitSystemSettings(exit_);
    // exit_ is tested again because the call above works on the engine's state and the member may
    // no longer be set.
    if (exit_) resolveInParallel(true);
  }
  applyRoutes();
  applySplitDNS();
  // Only an enabled exit that ran before this pass, and is still in that same run, is told of the
  // move, and only when there is a network to move to. hadExit is tested before the ticket, which
  // is an empty one if there was no exit.
  if (changed && physical_ && exit_ && enabledIDs_.contains(exit_->id) && hadExit &&
      exitRun.isCurrent() && exitRun.isFor(exit_->generation))
    exitPhysicalNetworkChanged(exit_);
  publish();
  if (woke) handleWake();
  updateSharedDNS();
  logDNSSummary();
}

// An exit is started here only while it waits for a retry, with no action pending, still enabled
// and without a failure status.
void TunnelEngine::startWaitingSessions() {
  internals_->startWaitingSessions();
  if (exit_ && exit_->phase == SessionPhase::waitingRetry && !exit_->pendingAction &&
      enabledIDs_.contains(exit_->id) && !connection_status::isFailure(exit_->status))
    startExit(exit_);
}

void TunnelEngine::handleWake() {
  WatchdogRecord record;
  record.time = environment_.clock();
  record.ok = true;
  record.profileName = "—";
  record.check = tr("Сон");
  record.result = environment_.power->wakeText();
  record.action = tr("все проверки через 1 с");
  logs_->appendWatchdog(record);
  // Attempts are reset before the waiting sessions start, so those starts count from the
  // beginning.
  internals_->resetAttemptsAfterWake();
  startWaitingSessions();
  // The delayed block holds only a weak pointer: it does not keep the engine alive, and does
  // nothing if the engine is gone by then.
  queue_->postDelayed(Seconds(kWakeCheckDelaySeconds), [weak = weak_from_this()] {
    if (std::shared_ptr<TunnelEngine> engine = weak.lock()) engine->tick();
  });
}

}  // namespace pelorin
