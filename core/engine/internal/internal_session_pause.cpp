// Gateway pauses of one-session-per-login gateways: a session the gateway
// closed soon after its sign-in (another device on the same login), the
// `pause` request, entering and lifting a pause, its expiry, and the stored
// pause that holds a session at its start. A lifted pause starts the
// session again (internal_session_start.cpp).

#include <algorithm>

#include "core/base/civil_time.h"
#include "core/engine/internal/internal_session_shared.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

using internal_phases::kEarlyCloseMinimum;
using internal_phases::kQuickCloseSeconds;

namespace {

// Applies only to the first sign-in after a start or a lifted pause. A close after 12 seconds
// counts as the gateway clearing an older session and costs no kick; at exactly 20 seconds the
// ordinary kick rules take over.
constexpr double kCleanupWindowSeconds = 20;
// A floor, not the delay itself: the back-off wins once it is longer.
constexpr double kKickRetryMinimum = 15;
// Added to a pause's end wherever expiry is judged: by the timer, by expireGatewayPauses and by
// holdStoredPause. The three must agree, or a start could drop a pause that its own timer still
// holds.
constexpr double kPauseGraceSeconds = 30;

}  // namespace

// --- One session per login ---------------------------------------------------------------

void InternalSessions::handleSessionKicked(InternalSession& session, std::int32_t status,
                                           bool firstLogin, double secondsConnected,
                                           Progress retryProgress) {
  session.kickedAt = now();
  std::string seconds = secondsText(secondsConnected);
  std::string title = checkTitle(CheckKind::process);
  std::string result =
      named(tr("openfortivpn завершился (код %@): шлюз закрыл сессию через %@ после входа", status,
               seconds));
  // The flag comes as a parameter because handleInternalExit has already cleared the session's own
  // copy. This branch leaves `kicks` alone, so a cleanup close never counts towards the pause.
  if (firstLogin && secondsConnected < kCleanupWindowSeconds) {
    // The call returns the delay really chosen, the larger of back-off and minimum, so the texts
    // below show the true wait.
    std::string delay =
        secondsText(scheduleInternalRetry(session, kEarlyCloseMinimum, retryProgress));
    session.detail =
        tr("Шлюз закрывает прежнюю сессию этого логина. Повторный вход через %@.", delay);
    connectionLog(session.id,
                  tr("Пелорин: шлюз закрыл новую сессию через %@ после входа, дочищая прежнюю "
                     "сессию этого логина; повтор через %@",
                     seconds, delay));
    watchdog(session.id, false, title, result,
             tr("повтор через %@: шлюз дочищает прежнюю сессию этого логина", delay));
    changes_.requestRoutes();
    changes_.requestPublish();
    return;
  }
  // Two closes in a row lead to a pause: the first quick one makes `kicks` 1 and is retried, the
  // second makes it 2 and stops the retries, so that two devices don't keep throwing each other
  // out.
  if (secondsConnected < kQuickCloseSeconds) {
    session.kicks += 1;
    if (session.kicks >= 2) {
      connectionLog(session.id,
                    tr("Пелорин: шлюз снова закрыл сессию через %@ после входа: этим логином "
                       "подключено другое устройство, переподключения нет",
                       seconds));
      GatewayPause manual;
      manual.manual = true;
      pauseGateway(
          session.id, manual,
          tr("шлюз второй раз подряд закрыл сессию вскоре после входа (через %@)", seconds));
      return;
    }
  } else {
    // One, not zero: a close after a long connection is itself the first kick. If the next sign-in
    // is then closed quickly, the count reaches 2 and the session pauses.
    session.kicks = 1;
  }
  std::string delay = secondsText(scheduleInternalRetry(session, kKickRetryMinimum, retryProgress));
  session.detail = tr(
      "Шлюз закрыл сессию: похоже, этим логином подключилось другое устройство. Повтор через %@, "
      "если шлюз не занят.",
      delay);
  connectionLog(session.id,
                tr("Пелорин: шлюз закрыл сессию через %@ после входа; повтор через %@, если шлюз "
                   "не занят другим устройством",
                   seconds, delay));
  watchdog(session.id, false, title, result,
           tr("ждём %@: не выбиваем устройство, которое могло войти этим логином", delay));
  changes_.requestRoutes();
  changes_.requestPublish();
}

// No pause value means "lift it", and that works for a disabled profile too, since the enabled
// check comes later. A new pause for a disabled profile is answered with success but not stored.
HelperResponse InternalSessions::pause(const UUID& id, const std::optional<GatewayPause>& pause) {
  if (!state_.configuration.profile(id)) {
    return HelperResponse::failure(tr("Подключение не найдено"));
  }
  if (!pause) {
    resumeGateway(id, tr("шлюз свободен"));
    return HelperResponse::ok();
  }
  if (!state_.isEnabled(id)) return HelperResponse::ok();
  std::string reason =
      pause->holder ? tr("шлюз держит «%@»", *pause->holder) : tr("шлюз держит другое устройство");
  pauseGateway(id, *pause, reason);
  return HelperResponse::ok();
}

// Stores and saves the pause first, so it holds even when there is no live session to stop; then
// halts the session and reports it.
void InternalSessions::pauseGateway(const UUID& id, const GatewayPause& pause,
                                    const std::string& reason) {
  std::map<UUID, GatewayPause>& pauses = state_.gatewayPauses;
  // Copied before the entry is overwritten: the comparison further down keeps a repeated,
  // identical request from adding another watchdog entry.
  std::optional<GatewayPause> previous;
  if (auto found = pauses.find(id); found != pauses.end()) previous = found->second;
  pauses[id] = pause;
  host_.saveState();
  InternalSession* session = find(id);
  if (!state_.isEnabled(id) || !session) {
    changes_.requestPublish();
    return;
  }
  // Must be read before enterGatewayPause, whose halt replaces the phase that owns the process.
  std::shared_ptr<ManagedProcess> process = session->process();
  bool wasRunning = process && process->isRunning();
  enterGatewayPause(*session, pause);
  if (wasRunning) {
    connectionLog(id, named(tr("Пелорин: пауза, openfortivpn останавливается: %@", reason)));
  } else if (!previous) {
    connectionLog(id, tr("Пелорин: пауза: %@", reason));
  }
  if (!previous || !(*previous == pause)) {
    watchdog(id, true, tr("Пауза"), reason, pauseActionText(pause));
  }
  reapplyAll(false);
}

// The halt comes first: it cancels the retry, terminates the child and leaves the session idle.
// The expiry is armed last because its timer is kept inside the paused phase entered in between.
// `kicks` and `firstLogin` stay as they are until the pause is lifted.
void InternalSessions::enterGatewayPause(InternalSession& session, const GatewayPause& pause) {
  haltInternal(session);
  session.enter(InternalPaused{pause, std::nullopt});
  session.uptime.reset();
  session.attempts = 0;
  session.detail.reset();
  session.lastError.reset();
  session.lastErrorHint.reset();
  session.gatewaySilent = false;
  session.silentRestarts = 0;
  session.exitWaitNote.reset();
  armPauseExpiry(session, pause);
}

// An end 60 seconds ahead gives a timer of 90 seconds; an end already past counts as 0 and gives
// 30. A pause without an end gets no timer and lasts until something lifts it.
void InternalSessions::armPauseExpiry(InternalSession& session, const GatewayPause& pause) {
  InternalPaused* held = session.paused();
  if (!held) return;
  if (held->pauseWork) held->pauseWork->cancel();
  held->pauseWork.reset();
  if (!pause.until) return;
  double delay = std::max(0.0, (*pause.until - now()).count()) + kPauseGraceSeconds;
  std::weak_ptr<InternalSessions> weak = weak_from_this();
  const UUID id = session.id;
  held->pauseWork = queue_->postDelayed(Seconds(delay), [weak, id, pause] {
    if (auto alive = weak.lock()) alive->pauseExpiryFired(id, pause);
  });
}

// The timer carries a copy of the pause it was set for. If another pause has replaced it
// meanwhile, the two differ and the late timer must not lift the new one.
void InternalSessions::pauseExpiryFired(const UUID& id, const GatewayPause& pause) {
  std::map<UUID, GatewayPause>& pauses = state_.gatewayPauses;
  auto found = pauses.find(id);
  if (found == pauses.end() || !(found->second == pause)) return;
  resumeGateway(id, tr("срок паузы вышел"));
}

// Lifts overdue pauses by the clock, without relying on their timers. The ids are collected first
// because resumeGateway erases from the map being walked.
void InternalSessions::expireGatewayPauses() {
  std::vector<UUID> due;
  for (const auto& [id, pause] : state_.gatewayPauses) {
    if (!pause.until || now() < *pause.until + Seconds(kPauseGraceSeconds)) continue;
    InternalSession* session = find(id);
    if (session && session->phase() == SessionPhase::paused) due.push_back(id);
  }
  for (const UUID& id : due) resumeGateway(id, tr("срок паузы вышел"));
}

// The erase doubles as the guard: whichever of the timer, the clock check or a request comes
// second finds nothing and returns, so the session is started only once.
void InternalSessions::resumeGateway(const UUID& id, const std::string& reason) {
  if (state_.gatewayPauses.erase(id) == 0) return;
  host_.saveState();
  InternalSession* session = find(id);
  if (!session) {
    changes_.requestPublish();
    return;
  }
  if (InternalPaused* held = session->paused(); held && held->pauseWork) {
    held->pauseWork->cancel();
    held->pauseWork.reset();
  }
  // The next sign-in counts as a first one again, with the cleanup window and no kicks held
  // against it.
  session->kicks = 0;
  session->firstLogin = true;
  bool enabled = state_.isEnabled(id);
  if (enabled && session->phase() == SessionPhase::paused) {
    watchdog(id, true, tr("Пауза"), tr("пауза снята: %@", reason), tr("подключаемся"));
    connectionLog(id, tr("Пелорин: пауза снята: %@", reason));
    session->attempts = 0;
    session->enter(InternalIdle{});
    startInternal(*session, Progress::connecting);
    return;
  }
  // Without this a disabled session would go on showing a pause that no longer exists.
  if (!enabled && session->phase() == SessionPhase::paused) {
    session->enter(InternalIdle{});
  }
  changes_.requestPublish();
}

// Only forgets the pause and its timer. Unlike resumeGateway it neither changes the phase nor
// starts the session; that is left to the caller.
void InternalSessions::clearGatewayPause(const UUID& id) {
  if (state_.gatewayPauses.erase(id) == 0) return;
  if (InternalSession* session = find(id)) {
    if (InternalPaused* held = session->paused(); held && held->pauseWork) {
      held->pauseWork->cancel();
      held->pauseWork.reset();
    }
  }
  host_.saveState();
}

// `manual` is tested first, so it decides the text even if an end time is set.
std::string InternalSessions::pauseActionText(const GatewayPause& pause) const {
  if (pause.manual) return tr("пауза до ручного включения");
  if (!pause.until) return tr("пауза, пока шлюз держит другое устройство");
  return tr("пауза %@", pause.text(now(), TimeZone::local()));
}

// True means the session is now paused and the start must not go on. A stored pause that has run
// out, or whose profile is no longer single-device, is deleted and the start proceeds.
bool InternalSessions::holdStoredPause(InternalSession& session) {
  std::map<UUID, GatewayPause>& pauses = state_.gatewayPauses;
  auto found = pauses.find(session.id);
  if (found == pauses.end()) return false;
  const GatewayPause stored = found->second;
  if (session.profile.singleDevice &&
      (!stored.until || now() < *stored.until + Seconds(kPauseGraceSeconds))) {
    enterGatewayPause(session, stored);
    return true;
  }
  clearGatewayPause(session.id);
  return false;
}

}  // namespace pelorin
