// The exit's supervision: waiting for the tunnel's interface, the tunnel's
// end, retries with back-off, restart, stop and tear-down, and the recovery
// the periodic checks ask for.

#include <algorithm>
#include <cmath>

#include "core/engine/domain_resolution.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Grace between the polite terminate and the kill in terminateWithKill.
constexpr double kKillAfterSeconds = 5.0;
// Ten seconds for the interface, looked for every 50 ms: asking costs one
// connect to the control socket, and the handshake waits for it.
constexpr int kInterfacePolls = 200;
// 200 waits of 0.05 s make the ten seconds. A chain begun at poll 0 looks once more after the last
// wait, so 201 looks in all.
constexpr double kInterfacePollSeconds = 0.05;

// Rounds to the nearest second and shows an overdue time as 0: 2.6 gives "3", -1.2 gives "0".
std::string wholeSecondsText(double seconds) {
  return tr("%@ с", std::to_string(std::llround(std::max(0.0, seconds))));
}

}  // namespace

// Asks the process to end and returns at once; the caller learns of the end elsewhere. A null or
// ended process is left alone, so callers need not check first.
void ExitSessions::terminateWithKill(const std::shared_ptr<ManagedProcess>& process) {
  if (!process || !process->isRunning()) return;
  process->terminate();
  // Holds the process, not the session, and is never cancelled.
  queue_->postDelayed(Seconds(kKillAfterSeconds), [process] {
    // Asked again because the process may have ended within the five seconds.
    if (process->isRunning()) process->kill();
  });
}

// A chain of delayed polls, not a loop, so the queue stays free between looks. It stops without a
// word when the generation has moved on, the interface is already known, or the process or tunnel
// is gone; those cases are reported by whoever caused them.
void ExitSessions::waitForExitInterface(const std::shared_ptr<ExitSession>& session,
                                        const GenerationTicket& ticket, int poll) {
  ExitSession& exit = *session;
  if (!ticket.isCurrent() || exit.utun() || !exit.process() || !exit.process()->isRunning() ||
      !exit.tunnel())
    return;
  if (lookForExitInterface(session, ticket)) return;
  if (poll < kInterfacePolls) {
    queue_->postDelayed(Seconds(kInterfacePollSeconds),
                        [weak = weak_from_this(), session, ticket, poll] {
                          if (std::shared_ptr<ExitSessions> self = weak.lock())
                            self->waitForExitInterface(session, ticket, poll + 1);
                        });
    return;
  }
  exitLog(exit.id,
          wireGuardInterfaceText(
              tr("Пелорин: wireguard-go не открыл utun за 10 секунд, процесс останавливается")));
  exitRecord(exit.id, false, tr("Интерфейс pelorin-wg"),
             wireGuardInterfaceText(tr("utun выхода не появился")),
             tr("остановить процесс и запустить снова"));
  // The generation is not advanced here, unlike in tearDownExit, so the end of this process still
  // counts as the current run's and handleExitTunnelEnd can plan the next attempt.
  terminateWithKill(exit.process());
}

// True means that this call found the interface and passed it to exitTunnelUp. False does not mean
// that there is none: it is also the answer when the tunnel is already up or the ticket is stale.
bool ExitSessions::lookForExitInterface(const std::shared_ptr<ExitSession>& session,
                                        const GenerationTicket& ticket) {
  ExitSession& exit = *session;
  // Once the interface is found (`utun` set) the tunnel is brought up only once.
  if (!ticket.isCurrent() || exit.utun() || !exit.tunnel() || !exit.process() ||
      !exit.process()->isRunning())
    return false;
  std::optional<std::string> name = exit.tunnel()->interfaceName();
  if (!name) return false;
  exitTunnelUp(session, ticket, *name);
  return true;
}

// Decides what follows the end of wireguard-go: finish a hard restart that was waiting for it,
// stay idle when the exit is unwanted or has failed, plan a retry, or stop with an explanation
// when the process check is off.
void ExitSessions::handleExitTunnelEnd(const std::shared_ptr<ExitSession>& session,
                                       const GenerationTicket& ticket, std::int32_t status) {
  ExitSession& exit = *session;
  // Whichever run it was, its program is gone.
  forgetEndedExitProcess();
  // After tearDownExit the ticket is stale, so a deliberate stop ends here and is not taken for a
  // loss.
  if (!ticket.isCurrent()) return;
  // A tunnel that ended before it came up leaves the relay and the settings
  // in place for the retry, as any other failed start.
  settleExitStart(session);
  environment_.dns->setUpstream(std::nullopt);
  // The run ends with its back end: its tunnel and routes go with it. What
  // it showed decides what the next attempt shows.
  const ConnectionStatus shown = exit.status();
  // A phase without a run is left alone, so a failure kept in ExitIdle survives for the isFailure
  // test below.
  if (exit.run()) exit.enter(ExitIdle{});
  exit.lastHandshake.reset();
  const std::string code = std::to_string(status);
  exitLog(exit.id, wireGuardInterfaceText(tr("Пелорин: wireguard-go завершился, код %@", code)));
  // Second half of restartExit, which could not start anew while the old process lived. The start
  // is immediate: no back-off, and the attempt count is unchanged.
  if (exit.pendingHardRestart) {
    exit.pendingHardRestart = false;
    startExit(session, progressOfStart(shown));
    changes_.requestRoutes();
    changes_.requestPublish();
    return;
  }
  if (exit_ != session || !state_.isEnabled(exit.id)) {
    exit.enter(ExitIdle{});
  } else if (connection_status::isFailure(exit.status())) {
    // An idle exit that a failure stopped stays as it is.
  } else {
    exit.uptime.reset();
    const std::string check = environment_.texts.checkTitle(CheckKind::process, ProfileKind::exit);
    const std::string result = wireGuardInterfaceText(tr("wireguard-go завершился (код %@)", code));
    // The delay is planned before the record is written because scheduleExitRetry also raises the
    // attempt count: with attempts at 0, the text names attempt 1.
    if (state_.isCheckEnabled(CheckKind::process, exit.id)) {
      double delay = scheduleExitRetry(session, progressAfterLoss(shown));
      exitRecord(exit.id, false, check, result,
                 tr("жёсткий перезапуск через %@, попытка %@", wholeSecondsText(delay),
                    std::to_string(exit.attempts)));
      changes_.requestRoutes();
      changes_.requestPublish();
      return;
    }
    exit.enter(ExitIdle{});
    exit.detail = wireGuardInterfaceText(
        tr("wireguard-go завершился. Проверка «%@» выключена, перезапуска нет.", check));
    exitRecord(exit.id, false, check, result, tr("ничего: проверка выключена"));
  }
  // No new start is planned on this path, so DNS and the proxy are reconsidered too, which the two
  // early returns above do not request.
  changes_.requestRoutes();
  changes_.requestDNS();
  changes_.requestProxy(true);
  changes_.requestPublish();
}

// Puts the session into ExitWaitingRetry and returns the delay for the caller's message. The delay
// comes from the count before it is raised: attempts 2 waits Backoff::delay(2) and leaves 3. An
// earlier retry is cancelled first, so two cannot be pending together.
double ExitSessions::scheduleExitRetry(const std::shared_ptr<ExitSession>& session,
                                       Progress progress) {
  ExitSession& exit = *session;
  exit.cancelRetry();
  const double delay = Backoff::delay(exit.attempts);
  exit.attempts += 1;
  ExitWaitingRetry waiting;
  waiting.progress = progress;
  waiting.retry.retryAt = environment_.clock() + Seconds(delay);
  const GenerationTicket ticket = exit.generation.ticket();
  // The session keeps the work item, so the item holds the session weakly.
  waiting.retry.retryWork = queue_->postDelayed(
      Seconds(delay),
      [weak = weak_from_this(), weakSession = std::weak_ptr<ExitSession>(session), ticket] {
        std::shared_ptr<ExitSessions> self = weak.lock();
        std::shared_ptr<ExitSession> session = weakSession.lock();
        if (!self || !session) return;
        ExitSession& fired = *session;
        // The exit may have been stopped, restarted or switched off during the wait; a late item
        // must then start nothing.
        if (!ticket.isCurrent() || fired.phase() != SessionPhase::waitingRetry ||
            !self->exitStillWanted(session))
          return;
        // Cleared before the start, since chooseExitRecovery reads a set retryAt as a retry still
        // to come.
        fired.waitingRetry()->retry.retryWork.reset();
        fired.waitingRetry()->retry.retryAt.reset();
        self->startExit(session);
      });
  exit.enter(std::move(waiting));
  return delay;
}

// Derives the progress to show from the status before the restart changes it.
void ExitSessions::restartExit(const std::shared_ptr<ExitSession>& session) {
  restartExit(session, progressAfterLoss(session->status()));
}

// With a live process this only begins the restart: it sets pendingHardRestart, terminates, and
// handleExitTunnelEnd starts the new run once the old one has ended. Without one the start happens
// here.
void ExitSessions::restartExit(const std::shared_ptr<ExitSession>& session, Progress progress) {
  ExitSession& exit = *session;
  exit.cancelRetry();
  exit.uptime.reset();
  if (std::shared_ptr<ManagedProcess> process = exit.process(); process && process->isRunning()) {
    exit.enter(progress);
    exit.pendingHardRestart = true;
    // The tunnel's interface goes with its process, and the halves through
    // it with the interface: the block takes their place first.
    if (ExitRunning* up = exit.running(); up && up->routesActive) {
      up->routesActive = false;
      // At once: the halves go before the process.
      changes_.applyRoutesNow();
    }
    terminateWithKill(process);
    return;
  }
  startExit(session, progress);
}

// Ends the run but keeps the attempts, uptime and warnings, which stopExit clears. A given failure
// stays in ExitIdle as the reason for the stop.
void ExitSessions::tearDownExit(const std::shared_ptr<ExitSession>& session,
                                std::optional<SessionFailure> failure) {
  ExitSession& exit = *session;
  // The engine keeps the whole network, whatever the start still awaited.
  completePhysicalReading();
  exit.cancelRetry();
  // Makes stale the tickets held by interface polls, retries and planned recoveries. Done before
  // the process is terminated, so that its end is not answered with a retry.
  exit.generation.advance();
  environment_.dns->setUpstream(std::nullopt);
  // The process is fetched while the phase still has its run, which ExitIdle below replaces; the
  // kill timer then keeps it alive.
  terminateWithKill(exit.process());
  if (exit.mask) {
    exit.mask->stop();
    exit.mask.reset();
  }
  exit.enter(ExitIdle{failure});
  exit.lastHandshake.reset();
}

void ExitSessions::stopExit(const std::shared_ptr<ExitSession>& given) {
  // `given` may be `exit_` itself, which this clears.
  const std::shared_ptr<ExitSession> session = given;
  ExitSession& exit = *session;
  // Read before tearDownExit, which ends the run and would leave nothing to ask.
  const bool wasRunning = exit.process() && exit.process()->isRunning();
  tearDownExit(session);
  exit.uptime.reset();
  exit.attempts = 0;
  exit.detail.reset();
  exit.warnings.clear();
  exit.endpoint.reset();
  exit.externalIPv4.reset();
  exit.externalCheckedAt.reset();
  // Left set, it would turn the next tunnel loss of this session into an immediate restart without
  // back-off.
  exit.pendingHardRestart = false;
  exit.mtu.reset();
  exit.mtuCheckedAt.reset();
  exit.mtuAnnounced.reset();
  restoreExitSystemSettings(session);
  // A session that has already been replaced must not clear its successor.
  if (exit_ == session) exit_.reset();
  host_.forgetDirectLookups();
  if (wasRunning)
    exitLog(exit.id,
            wireGuardInterfaceText(tr("Пелорин: выход выключен, wireguard-go останавливается")));
}

// Picks the answer to a failed check and returns its description. A retry or hard restart already
// under way is only reported, so repeated checks neither stack up restarts nor raise the attempt
// count.
std::string ExitSessions::chooseExitRecovery(const std::shared_ptr<ExitSession>& session) {
  ExitSession& exit = *session;
  const TimePoint now = environment_.clock();
  if (std::optional<TimePoint> retryAt = exit.retryAt()) {
    return tr("уже запланировано: попытка %@ через %@", std::to_string(exit.attempts),
              wholeSecondsText((*retryAt - now).count()));
  }
  if (exit.pendingHardRestart) return tr("уже идёт жёсткий перезапуск");
  if (exit.process() && exit.process()->isRunning()) {
    const RecoveryAction action = state_.configuration.watchdog.recoveryAction;
    if (action == RecoveryAction::routesOnly) {
      // Routes-only recovery acts at once, without back-off; the count still rises and appears in
      // the text.
      exit.attempts += 1;
      changes_.requestRoutes([](const RoutePurpose&) { return true; });
      changes_.requestDNS();
      return environment_.dnsManager->texts().routesOnlyAttemptText(exit.attempts);
    }
    const double delay = Backoff::delay(exit.attempts);
    exit.attempts += 1;
    // Kept in the run, so the exit stays in its present phase while it waits, whereas
    // scheduleExitRetry moves to ExitWaitingRetry.
    ScheduledRetry& recovery = exit.run()->recovery;
    recovery.pendingAction = action;
    recovery.retryAt = now + Seconds(delay);
    const GenerationTicket ticket = exit.generation.ticket();
    recovery.retryWork = queue_->postDelayed(
        Seconds(delay), [weak = weak_from_this(), weakSession = std::weak_ptr<ExitSession>(session),
                         ticket, action] {
          std::shared_ptr<ExitSessions> self = weak.lock();
          std::shared_ptr<ExitSession> session = weakSession.lock();
          if (!self || !session) return;
          ExitSession& fired = *session;
          if (!ticket.isCurrent() || !self->exitStillWanted(session)) return;
          // The stored action is read before the next line wipes it; the captured one serves if
          // none is stored. The wipe comes before the recovery so that a later check can plan
          // again.
          const RecoveryAction chosen = fired.pendingAction().value_or(action);
          if (ScheduledRetry* retry = fired.scheduledRetry()) *retry = ScheduledRetry{};
          self->performExitRecovery(session, chosen);
        });
    return tr(
        "%@ через %@, попытка %@",
        action == RecoveryAction::soft ? tr("мягкое переподключение") : tr("жёсткий перезапуск"),
        wholeSecondsText(delay), std::to_string(exit.attempts));
  }
  // Taken before scheduleExitRetry changes the phase and with it the status.
  const Progress progress = progressAfterLoss(exit.status());
  exit.uptime.reset();
  const double delay = scheduleExitRetry(session, progress);
  return tr("процесса нет: жёсткий перезапуск через %@, попытка %@", wholeSecondsText(delay),
            std::to_string(exit.attempts));
}

// Carries out a recovery now. Soft keeps the process and renews the peer, falling back to a full
// restart when there is no live tunnel or the renewal fails.
void ExitSessions::performExitRecovery(const std::shared_ptr<ExitSession>& session,
                                       RecoveryAction action) {
  ExitSession& exit = *session;
  switch (action) {
    case RecoveryAction::routesOnly:
      changes_.requestRoutes([](const RoutePurpose&) { return true; });
      changes_.requestDNS();
      changes_.requestPublish();
      return;
    case RecoveryAction::soft:
      if (exit.utun() && exit.process() && exit.process()->isRunning()) {
        if (exit.status() == ConnectionStatus::connected) {
          exit.enter(Progress::reconnecting);
          // An interruption already being timed keeps its first moment, so repeated attempts do
          // not shorten it.
          if (exit.uptime.connectedSince && !exit.uptime.interruptedAt)
            exit.uptime.interruptedAt = environment_.clock();
        }
        exitLog(exit.id,
                tr("Пелорин: мягкое переподключение выхода: WireGuard настраивается заново"));
        if (renewExitPeer(session, *exit.utun())) {
          changes_.requestRoutes([](const RoutePurpose&) { return true; });
          changes_.requestDNS();
          // The process and generation are unchanged, so the current ticket serves; the handshake
          // count begins again at 0.
          awaitExitHandshake(session, exit.generation.ticket(), 0);
        } else {
          restartExit(session);
        }
        changes_.requestPublish();
        return;
      }
      restartExit(session);
      changes_.requestPublish();
      return;
    case RecoveryAction::hard:
      exitLog(exit.id, wireGuardInterfaceText(tr("Пелорин: жёсткий перезапуск wireguard-go")));
      restartExit(session);
      changes_.requestPublish();
      return;
  }
}

}  // namespace pelorin
