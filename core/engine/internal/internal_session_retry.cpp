// An internal session whose openfortivpn ended, and the wait for its retry:
// why the process ended, whether the session stays down (switched off, a
// failure, the process check off), pauses (a gateway that holds another
// device, internal_session_pause.cpp) or waits for a retry with back-off;
// the retry's firing, and the starts at once of waiting sessions after a
// network change, a wake or the exit's connection.

#include <algorithm>

#include "core/base/utf8.h"
#include "core/engine/internal/internal_session_shared.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

using internal_phases::kEarlyCloseMinimum;
using internal_phases::kQuickCloseSeconds;
using internal_phases::secondsSince;

namespace {

// The text with its first letter upper-cased (Latin and Cyrillic).
std::string upperFirstLetter(const std::string& text) {
  // Works on whole code points because a Cyrillic letter takes two bytes in UTF-8.
  std::u32string scalars = decodeUTF8(text, BadBytes::eachSubpart);
  if (scalars.empty()) return text;
  char32_t& first = scalars.front();
  // Both alphabets keep their cases 0x20 apart: U+0061 becomes U+0041, U+0430 becomes U+0410. The
  // letter ё lies outside the range, at U+0451 with its capital at U+0401, and needs its own case.
  if (first >= U'a' && first <= U'z') {
    first -= 0x20;
  } else if (first >= U'а' && first <= U'я') {
    first -= 0x20;
  } else if (first == U'ё') {
    first = U'Ё';
  }
  return encodeUTF8(scalars);
}

}  // namespace

// --- Process end and retry ------------------------------------------------------------

void InternalSessions::handleInternalExit(const UUID& id, const GenerationTicket& ticket,
                                          std::int32_t status) {
  // Comes before the ticket check, so it also runs when the child of an outdated run ends.
  forgetExitedProcesses();
  InternalSession* found = current(id, ticket);
  // haltInternal advances the generation, so the end of a child it terminated stops here and
  // schedules no retry.
  if (!found) return;
  InternalSession& session = *found;
  // The loss text and the connection time depend on the running phase, so they are taken before
  // the session goes idle below.
  auto [logText, detailText] = describeInternalLoss(session);
  const TimePoint at = now();
  bool closedByGateway = session.connectionLoss &&
                         session.connectionLoss->kind == FortiConnectionLoss::Kind::closedByGateway;
  const std::optional<TimePoint> connectedAt = session.connectedAt();
  double connectedFor = connectedAt ? secondsSince(*connectedAt, at) : 0;
  // A zero minimum leaves the back-off alone. Only a gateway that closes a tunnel soon after it
  // came up raises the wait.
  double minimum =
      closedByGateway && connectedAt && connectedFor < kQuickCloseSeconds ? kEarlyCloseMinimum : 0;
  bool kickCandidate = session.profile.singleDevice && closedByGateway && connectedAt;
  // Kept before it is cleared, since handleSessionKicked has to know whether the run that just
  // ended was the first sign-in.
  bool firstLogin = session.firstLogin;
  if (connectedAt) session.firstLogin = false;

  // The run ends with its child: its tunnel and routes go with it. What it
  // showed decides what the next attempt shows.
  const ConnectionStatus shown = session.status();
  // Only a phase that holds a run is left; a session in any other phase keeps it. The status was
  // saved just above because going idle would lose it.
  if (session.run()) session.enter(InternalIdle{});
  session.gatewaySilent = false;
  session.ping = PingState::hidden();

  std::string line = named(tr("Пелорин: openfortivpn завершился, код %@", status));
  if (logText) line += ": " + *logText;
  connectionLog(session.id, line);

  // This is the second half of restartInternal: the child was terminated on purpose, so the new
  // start follows at once, with no back-off, no kick and no watchdog entry.
  if (session.pendingHardRestart) {
    session.pendingHardRestart = false;
    startInternal(session, progressOfStart(shown));
    changes_.requestRoutes();
    changes_.requestPublish();
    return;
  }
  if (!state_.isEnabled(session.id)) {
    session.enter(InternalIdle{});
    reapplyAll(false);
    return;
  }
  // An idle session that a failure stopped stays as it is.
  if (connection_status::isFailure(session.status())) {
    reapplyAll(false);
    return;
  }
  session.uptime.reset();
  std::string title = checkTitle(CheckKind::process);
  // Nobody is to restart the process, so the session goes idle without a failure and therefore
  // shows as disconnected, with the reason in its detail.
  if (!state_.isCheckEnabled(CheckKind::process, session.id)) {
    session.enter(InternalIdle{});
    session.detail =
        named(tr("openfortivpn завершился. Проверка «%@» выключена, перезапуска нет.", title));
    watchdog(session.id, false, title, named(tr("openfortivpn завершился (код %@)", status)),
             tr("ничего: проверка выключена"));
    reapplyAll(false);
    return;
  }
  // Such a close needs more than a plain back-off: it may mean a cleanup by the gateway, another
  // device or a pause.
  if (kickCandidate) {
    handleSessionKicked(session, status, firstLogin, connectedFor, progressAfterLoss(shown));
    return;
  }
  session.detail = detailText;
  double delay = scheduleInternalRetry(session, minimum, progressAfterLoss(shown));
  session.retryReason = detailText;
  std::string result = named(tr("openfortivpn завершился (код %@)", status));
  if (logText) result += ": " + *logText;
  // scheduleInternalRetry has already raised `attempts`, so the text names the coming attempt:
  // with 0 before the call it says 1.
  watchdog(session.id, false, title, result,
           tr("жёсткий перезапуск через %@, попытка %@", secondsText(delay), session.attempts));
  changes_.requestRoutes();
  changes_.requestPublish();
}

// Replaces any earlier retry, enters the waiting phase and returns the delay in seconds. With a
// minimum of 15, a back-off of 4 waits 15 and one of 40 waits 40.
double InternalSessions::scheduleInternalRetry(InternalSession& session, double minimum,
                                               Progress progress) {
  session.cancelRetry();
  double delay = std::max(Backoff::delay(session.attempts), minimum);
  // Raised after the delay is computed, so the first retry uses the back-off for 0 attempts.
  session.attempts += 1;
  InternalWaitingRetry waiting;
  waiting.progress = progress;
  waiting.retry.retryAt = now() + Seconds(delay);
  std::weak_ptr<InternalSessions> weak = weak_from_this();
  // The ticket ties the timer to the present generation; a halt before it fires makes it stale.
  GenerationTicket ticket = session.generation.ticket();
  const UUID id = session.id;
  waiting.retry.retryWork = queue_->postDelayed(Seconds(delay), [weak, id, ticket] {
    if (auto alive = weak.lock()) alive->internalRetryFired(id, ticket);
  });
  session.enter(std::move(waiting));
  return delay;
}

// The session may have changed while the timer ran, so the phase, the switch and the failure
// status are all checked again, besides the ticket.
void InternalSessions::internalRetryFired(const UUID& id, const GenerationTicket& ticket) {
  InternalSession* session = current(id, ticket);
  if (!session || session->phase() != SessionPhase::waitingRetry || !state_.isEnabled(id) ||
      connection_status::isFailure(session->status())) {
    return;
  }
  InternalWaitingRetry& waiting = *session->waitingRetry();
  // Cleared before the start, so that the spent timer does not pass for a retry still scheduled.
  waiting.retry.retryWork.reset();
  waiting.retry.retryAt.reset();
  startInternal(*session);
}

std::pair<std::optional<std::string>, std::optional<std::string>>
InternalSessions::describeInternalLoss(const InternalSession& session) const {
  // Without a recorded loss the last error serves for both texts, its hint added only to the
  // second. With neither, both stay empty and the caller logs the exit code alone.
  if (!session.connectionLoss) {
    if (!session.lastError) return {};
    if (!session.lastErrorHint) return {session.lastError, session.lastError};
    return {session.lastError, *session.lastError + ". " + *session.lastErrorHint};
  }
  const FortiConnectionLoss& loss = *session.connectionLoss;
  const std::optional<TimePoint> connectedAt = session.connectedAt();
  // Needs the connection time, so it must run while the session is still in its running phase. A
  // close after 0.4 seconds reads "at once"; from 1 second on the text gives the time.
  if (loss.kind == FortiConnectionLoss::Kind::closedByGateway && connectedAt) {
    double since = secondsSince(*connectedAt, now());
    if (since < kQuickCloseSeconds) {
      std::string moment = since >= 1 ? tr("через %@ после подключения", secondsText(since))
                                      : tr("сразу после подключения");
      return {
          tr("шлюз закрыл соединение %@: похоже, этим логином вошли с другого компьютера", moment),
          tr("Шлюз закрыл соединение %@. Похоже, этим логином вошли с другого компьютера: "
             "шлюз держит одну сессию на логин, и новый вход выбивает старый. Чтобы оба "
             "компьютера работали одновременно, нужен отдельный логин на каждый.",
             moment)};
    }
  }
  std::string text = loss.text();
  std::string detail = upperFirstLetter(text) + ".";
  return {text, detail};
}

// --- Network change and wake ---------------------------------------------------------------

void InternalSessions::startWaitingSessions() {
  for (InternalSession* session : enabledSessions()) {
    // A waiting session need not sit out its back-off after such an event. One with a pending
    // recovery action, or stopped by a failure, is left alone.
    if (session->phase() == SessionPhase::waitingRetry && !session->pendingAction() &&
        state_.isEnabled(session->id) && !connection_status::isFailure(session->status())) {
      startInternal(*session);
    }
  }
}

// Narrower than startWaitingSessions: only sessions that reach their gateway through the exit gain
// from its connection.
void InternalSessions::startSessionsWaitingForExit() {
  for (InternalSession* session : enabledSessions()) {
    if (session->profile.viaExit && session->phase() == SessionPhase::waitingRetry &&
        !session->pendingAction() && !connection_status::isFailure(session->status())) {
      startInternal(*session);
    }
  }
}

// Shortens later back-offs: 6 attempts become 1, while 0 and 1 stay. A delay already scheduled
// does not change.
void InternalSessions::resetAttemptsAfterWake() {
  for (InternalSession* session : enabledSessions()) {
    if (!connection_status::isFailure(session->status()) && session->attempts > 1) {
      session->attempts = 1;
    }
  }
}

}  // namespace pelorin
