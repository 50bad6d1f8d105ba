// An internal session while its tunnel is up: the gateway ping, and what
// ends or renews a run: a stop, a halt at a failure, a restart (at once, or
// once the old child has ended), the watchdog's recovery, and the restart of
// sessions whose physical address or interface moved. A run that ends
// without a stop goes on in internal_session_retry.cpp.

#include <algorithm>

#include "core/engine/internal/internal_session_shared.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/routing/route_planner.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

using internal_phases::belongingTo;

namespace {

// The time a child has to end by itself after terminate() before it is killed.
constexpr double kTerminateGraceSeconds = 5;

}  // namespace

// --- Gateway ping --------------------------------------------------------------------------

void InternalSessions::pingTick() {
  for (auto& [id, session] : sessions_) {
    if (session.status() != ConnectionStatus::connected) continue;
    const InternalRunning* up = session.running();
    // Once set, the flag spares the look at the counters. Any difference counts, not just growth:
    // a baseline of 120 input packets and a count of 123 now prove that the tunnel has delivered
    // something.
    if (!session.trafficSeen && up && up->trafficBaseline) {
      std::optional<InterfaceTraffic> counters =
          environment_.network->packetCounters(up->tunnelInterface);
      if (counters && counters->inputPackets != up->trafficBaseline->inputPackets) {
        session.trafficSeen = true;
        changes_.requestPublish();
      }
    }
    startGatewayPing(session);
  }
}

// Sends one ping through the tunnel from a background thread; the answer returns to the queue in
// gatewayPingAnswered. With the ping switched off it hides the old result instead.
void InternalSessions::startGatewayPing(InternalSession& session) {
  if (!state_.configuration.watchdog.showPing) {
    session.ping = PingState::hidden();
    return;
  }
  // At most one ping per session is under way, so a slow answer cannot make the ticks pile up.
  if (session.pingInFlight) return;
  std::optional<IPv4Address> target;
  std::optional<IPv4Address> dns = session.effectiveDNSServer();
  // The session's DNS server is the target only when it counts as off-link for the physical
  // network; otherwise the profile's probe target is used.
  if (dns && RoutePlanner::isOffLink(*dns, state_.physical)) {
    target = dns;
  } else {
    target = probeTarget(session.profile);
  }
  const std::optional<std::string> tunnel = session.tunnelInterface();
  // Must come before the flag is raised: with no ping sent, no answer would ever lower it again.
  if (!target || !tunnel) return;
  session.pingInFlight = true;
  std::shared_ptr<NetworkProbing> network = environment_.network;
  std::string interfaceName = *tunnel;
  IPv4Address address = *target;
  std::weak_ptr<InternalSessions> weak = weak_from_this();
  const UUID id = session.id;
  GenerationTicket ticket = session.generation.ticket();
  // The background part gets copies and a shared network object but no session, which may be gone
  // or changed before the reply arrives.
  queue_->runInBackground(
      [network, address, interfaceName] { return network->ping(address, interfaceName); },
      [weak, id, ticket](std::optional<double> reply) {
        if (auto alive = weak.lock()) alive->gatewayPingAnswered(id, ticket, reply);
      });
}

void InternalSessions::gatewayPingAnswered(const UUID& id, const GenerationTicket& ticket,
                                           std::optional<double> reply) {
  // Found by id alone at first, so that the flag is lowered even when the answer belongs to an
  // earlier run; otherwise a restarted session would never ping again. Only then does the ticket
  // decide whether the result counts.
  InternalSession* session = find(id);
  if (!session) return;
  session->pingInFlight = false;
  if (!current(id, ticket) || session->status() != ConnectionStatus::connected) return;
  PingState state = reply ? PingState::reply(*reply) : PingState::noReply();
  // The setting may have been switched off while the ping was under way.
  if (!state_.configuration.watchdog.showPing) state = PingState::hidden();
  bool changed = !(state == session->ping);
  session->ping = state;
  if (changed) changes_.requestPublish();
}

// --- Stop, restart, recovery ------------------------------------------------------------

void InternalSessions::scheduleKill(const std::shared_ptr<ManagedProcess>& process) {
  // The kill timer holds only the process: it must run even when the
  // session was replaced meanwhile.
  queue_->postDelayed(Seconds(kTerminateGraceSeconds), [process] {
    // Asked again because the child has usually ended within the grace period.
    if (process->isRunning()) process->kill();
  });
}

// Ends whatever the session is doing and leaves it idle, with the failure if one is given. The
// process is taken from the phase before the phase is replaced; the kill timer then keeps it alive
// by itself.
void InternalSessions::haltInternal(InternalSession& session,
                                    std::optional<SessionFailure> failure) {
  session.cancelRetry();
  // Makes every ticket handed out so far stale, so late retries, recoveries and the end of the
  // terminated child are ignored.
  session.generation.advance();
  if (std::shared_ptr<ManagedProcess> process = session.process();
      process && process->isRunning()) {
    process->terminate();
    scheduleKill(process);
  }
  if (FortiOutputParsing* parser = session.outputParser()) parser->reset();
  // A pause that ends here ends its expiry with it.
  if (InternalPaused* held = session.paused(); held && held->pauseWork) held->pauseWork->cancel();
  session.enter(InternalIdle{failure});
  session.gatewaySilent = false;
  session.ping = PingState::hidden();
}

// A halt that also forgets what outlives a run: kicks, attempts, errors, domains and addresses.
// The next enable then begins as a first sign-in.
void InternalSessions::stopInternal(InternalSession& session) {
  // Read before the halt, which drops the run; it is needed for the log line at the end.
  std::shared_ptr<ManagedProcess> process = session.process();
  bool wasRunning = process && process->isRunning();
  haltInternal(session);
  session.kicks = 0;
  session.kickedAt.reset();
  session.firstLogin = true;
  session.resolverDNS.reset();
  session.dnsWarning.reset();
  session.uptime.reset();
  session.attempts = 0;
  session.silentRestarts = 0;
  session.exitWaitNote.reset();
  session.detail.reset();
  session.lastError.reset();
  session.lastErrorHint.reset();
  session.certificate.reset();
  session.warnings.clear();
  session.domains.clear();
  session.serverAddress.reset();
  // The ended child's ticket is stale, so handleInternalExit will not clear this flag. Left set,
  // it would make chooseInternalRecovery report a restart that never comes.
  session.pendingHardRestart = false;
  if (wasRunning) {
    connectionLog(session.id,
                  named(tr("Пелорин: подключение выключено, openfortivpn останавливается")));
  }
}

void InternalSessions::restartInternal(InternalSession& session) {
  restartInternal(session, progressAfterLoss(session.status()));
}

// With a live child this only terminates it, and handleInternalExit makes the new start once it
// has ended, so two children never run for one session. The generation is deliberately not
// advanced here: the child's end would then be ignored and the restart lost.
void InternalSessions::restartInternal(InternalSession& session, Progress progress) {
  session.cancelRetry();
  session.uptime.reset();
  if (std::shared_ptr<ManagedProcess> process = session.process();
      process && process->isRunning()) {
    // Changes only the progress shown; the run stays, as the lines below still use it.
    session.enter(progress);
    session.pendingHardRestart = true;
    session.run()->tunnelReady = false;
    if (process->isRunning()) {
      process->terminate();
      scheduleKill(process);
    }
    return;
  }
  startInternal(session, progress);
}

// Schedules or performs one recovery and returns the text that describes it. A retry or restart
// already under way is only reported, so repeated watchdog findings don't pile up attempts or
// postpone the first one.
std::string InternalSessions::chooseInternalRecovery(InternalSession& session,
                                                     std::optional<RecoveryAction> requested) {
  if (std::optional<TimePoint> retryAt = session.retryAt()) {
    // A timer that is due but has not fired yet would give a negative rest; it is shown as 0.
    double left = std::max(0.0, (*retryAt - now()).count());
    return tr("уже запланировано: попытка %@ через %@", session.attempts, secondsText(left));
  }
  if (session.pendingHardRestart) return tr("уже идёт жёсткий перезапуск");
  if (std::shared_ptr<ManagedProcess> process = session.process();
      process && process->isRunning()) {
    RecoveryAction action = requested.value_or(state_.configuration.watchdog.recoveryAction);
    // Repairs the routes and DNS at once and leaves the child running, yet still counts as an
    // attempt.
    if (action == RecoveryAction::routesOnly) {
      session.attempts += 1;
      changes_.requestRoutes(belongingTo(session.id));
      changes_.requestDNS();
      return environment_.dnsManager->texts().routesOnlyAttemptText(session.attempts);
    }
    double delay = Backoff::delay(session.attempts);
    session.attempts += 1;
    // Kept in the run, not in a waiting phase, because the child goes on working until the timer
    // fires. If the run ends sooner, its recovery record goes with it.
    ScheduledRetry& recovery = session.run()->recovery;
    recovery.pendingAction = action;
    recovery.retryAt = now() + Seconds(delay);
    std::weak_ptr<InternalSessions> weak = weak_from_this();
    GenerationTicket ticket = session.generation.ticket();
    const UUID id = session.id;
    recovery.retryWork = queue_->postDelayed(Seconds(delay), [weak, id, ticket, action] {
      if (auto alive = weak.lock()) alive->internalRecoveryFired(id, ticket, action);
    });
    return tr("жёсткий перезапуск через %@, попытка %@", secondsText(delay), session.attempts);
  }
  // Taken before scheduleInternalRetry changes the phase, and with it the status.
  const Progress progress = progressAfterLoss(session.status());
  session.uptime.reset();
  double delay = scheduleInternalRetry(session, 0, progress);
  return tr("процесса нет: жёсткий перезапуск через %@, попытка %@", secondsText(delay),
            session.attempts);
}

void InternalSessions::internalRecoveryFired(const UUID& id, const GenerationTicket& ticket,
                                             RecoveryAction action) {
  InternalSession* session = current(id, ticket);
  if (!session || !state_.isEnabled(id) || connection_status::isFailure(session->status())) return;
  // The action recorded in the session wins over the one the timer was created with, so it is read
  // before the next line wipes the record. The wipe lets a later recovery be scheduled.
  RecoveryAction chosen = session->pendingAction().value_or(action);
  if (ScheduledRetry* retry = session->scheduledRetry()) *retry = ScheduledRetry{};
  performInternalRecovery(*session, chosen);
}

// Every action other than `routesOnly` ends in a hard restart.
void InternalSessions::performInternalRecovery(InternalSession& session, RecoveryAction action) {
  if (action == RecoveryAction::routesOnly) {
    changes_.requestRoutes(belongingTo(session.id));
    changes_.requestDNS();
    changes_.requestPublish();
    return;
  }
  connectionLog(session.id, named(tr("Пелорин: жёсткий перезапуск openfortivpn")));
  restartInternal(session);
  changes_.requestPublish();
}

// --- Network change ---------------------------------------------------------------------

void InternalSessions::restartMovedInternals() {
  const std::optional<PhysicalNetwork>& physical = state_.physical;
  // With no physical network there is nothing to compare with, so the sessions are left as they
  // are until one returns.
  if (!physical) return;
  for (InternalSession* session : enabledSessions()) {
    if (session->phase() != SessionPhase::starting && session->phase() != SessionPhase::running) {
      continue;
    }
    // A session through the exit does not depend on the physical address directly, and one with no
    // recorded local address has nothing to compare.
    if (connection_status::isFailure(session->status()) || !session->localAddress ||
        session->profile.viaExit) {
      continue;
    }
    // A new address or a new interface is enough, for example the same address after a change from
    // cable to Wi-Fi. An interface that was never recorded also counts as moved, and testing that
    // first keeps the comparison after it from reading an empty value.
    bool moved = *session->localAddress != physical->address || !session->physicalInterface ||
                 *session->physicalInterface != physical->interface;
    if (!moved) continue;
    watchdog(session->id, false, tr("Сеть"),
             environment_.texts.sessionAddressChanged(session->localAddress->description(),
                                                      physical->address.description(),
                                                      physical->interface),
             tr("жёсткий перезапуск"));
    restartInternal(*session);
  }
}

}  // namespace pelorin
