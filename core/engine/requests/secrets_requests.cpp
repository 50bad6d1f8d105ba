// The `updateSecrets` request: passwords and keys changed one connection at
// a time. Every change is checked before any is stored, so a request either
// takes effect whole or changes nothing.

#include <variant>

#include "core/engine/requests/engine_requests.h"
#include "core/engine/secrets_checks.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Gives the text of what is wrong with one change, or none. A password is checked together with
// the client's name, and exit keys by their own check. A removal carries nothing to check, so it
// falls through to none.
std::optional<std::string> changeProblem(const SecretsChange& change, std::string_view clientName) {
  if (const auto* internal = std::get_if<SecretsChange::Internal>(&change.value))
    return SecretsChecks::passwordProblem(internal->secrets.password, clientName);
  if (const auto* exit = std::get_if<SecretsChange::Exit>(&change.value))
    return SecretsChecks::exitKeysProblem(exit->secrets, false);
  return std::nullopt;
}

// The secrets with every change made, in order.
SecretsBundle changed(SecretsBundle secrets, const std::vector<SecretsChange>& changes) {
  // When one request names the same id twice, the later change wins: "a" then "b" leaves "b", and
  // a password followed by a removal leaves no entry.
  for (const SecretsChange& change : changes) {
    if (const auto* internal = std::get_if<SecretsChange::Internal>(&change.value)) {
      secrets.internals[internal->id] = internal->secrets;
    } else if (const auto* exit = std::get_if<SecretsChange::Exit>(&change.value)) {
      secrets.exits[exit->id] = exit->secrets;
    } else {
      // A removal holds an id but not which kind of connection it belongs to, so both maps are
      // tried. Erasing an absent id does nothing.
      secrets.internals.erase(change.id());
      secrets.exits.erase(change.id());
    }
  }
  // `secrets` came in by value, so the engine's own secrets stay as they were until the file has
  // been written.
  return secrets;
}

}  // namespace

// Stops at the first problem in request order, so a bad key ahead of a bad password reports the
// key alone.
std::optional<std::string> EngineRequests::secretsProblem(
    const std::vector<SecretsChange>& changes) const {
  const std::string clientName = engine_.environment().forti->processName();
  for (const SecretsChange& change : changes) {
    if (std::optional<std::string> problem = changeProblem(change, clientName)) return problem;
  }
  return std::nullopt;
}

HelperResponse EngineRequests::updateSecrets(const std::vector<SecretsChange>& changes) {
  if (std::optional<std::string> problem = secretsProblem(changes))
    return HelperResponse::failure(*problem);
  // The file takes the new secrets before anything uses them: a file the
  // engine may not write over refuses the whole request.
  if (std::optional<std::string> refused =
          engine_.stateFiles_.writeSecrets(changed(state_.secrets, changes)))
    return HelperResponse::failure(*refused);

  // The changes are walked again instead of assigning the bundle just written, because each
  // session decision needs the old secret beside the new one.
  for (const SecretsChange& change : changes) {
    if (const auto* internal = std::get_if<SecretsChange::Internal>(&change.value)) {
      const UUID& id = internal->id;
      // A copy, not a reference: the assignment below overwrites the entry, and the comparison
      // after it would then see the new password on both sides.
      std::optional<InternalSecrets> before;
      if (auto found = state_.secrets.internals.find(id); found != state_.secrets.internals.end())
        before = found->second;
      state_.secrets.internals[id] = internal->secrets;
      if (before && before->password == internal->secrets.password) continue;
      auto found = engine_.internalSessions().all().find(id);
      if (found == engine_.internalSessions().all().end() || !state_.enabledIDs.contains(id))
        continue;
      InternalSession& session = found->second;
      // A session waiting for its secret starts even when `before` is empty. Any other session
      // needs an earlier password to be restarted, and one that is failed, paused or idle just
      // keeps the new password for later.
      if (session.phase() == SessionPhase::waitingSecrets) {
        engine_.startInternal(session);
      } else if (before && !connection_status::isFailure(session.status()) &&
                 session.phase() != SessionPhase::paused && session.phase() != SessionPhase::idle) {
        engine_.logEvent(id, tr("Настройки"), tr("изменён пароль"), tr("жёсткий перезапуск"));
        // Attempts made with the old password must not count against the new one.
        session.attempts = 0;
        engine_.restartInternal(session, Progress::connecting);
      }
    } else if (const auto* exit = std::get_if<SecretsChange::Exit>(&change.value)) {
      const UUID& id = exit->id;
      std::optional<ExitSecrets> before;
      if (auto found = state_.secrets.exits.find(id); found != state_.secrets.exits.end())
        before = found->second;
      state_.secrets.exits[id] = exit->secrets;
      // Both keys must match to skip the session; a new preshared key alone is a change.
      if (before && before->privateKey == exit->secrets.privateKey &&
          before->presharedKey == exit->secrets.presharedKey)
        continue;
      // There is one current exit session, so keys for any other exit are stored and go no
      // further.
      if (!engine_.exitSessions().current() || engine_.exitSessions().current()->id != id ||
          !state_.enabledIDs.contains(id))
        continue;
      if (engine_.exitSessions().current()->phase() == SessionPhase::waitingSecrets) {
        engine_.exitSessions().startExit();
      } else if (before &&
                 !connection_status::isFailure(engine_.exitSessions().current()->status()) &&
                 engine_.exitSessions().current()->phase() != SessionPhase::idle) {
        engine_.logEvent(id, tr("Настройки"), tr("изменены ключи выхода"),
                         tr("жёсткий перезапуск"));
        engine_.exitSessions().current()->attempts = 0;
        engine_.exitSessions().restartExit(Progress::connecting);
      }
    } else {
      // No session is touched: a running tunnel stays up after its secret is removed.
      const UUID& id = change.id();
      state_.secrets.internals.erase(id);
      state_.secrets.exits.erase(id);
    }
  }

  // Once for the whole request, after the loop, when `state_.secrets` is final.
  engine_.stateStore().updateLogRedactions();
  engine_.changes().requestPublish();
  return HelperResponse::ok();
}

}  // namespace pelorin
