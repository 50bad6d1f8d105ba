// The user's switches: one connection on or off (`setEnabled`), everything
// off (`disableAll`), and everything off and forgotten before an uninstall
// (`prepareUninstall`).

#include "core/engine/requests/engine_requests.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"

namespace pelorin {

HelperResponse EngineRequests::setEnabled(const UUID& id, bool enabled) {
  const InternalProfile* internal = state_.configuration.profile(id);
  const ExitProfile* exit = internal ? nullptr : state_.configuration.exit(id);
  if (!internal && !exit) return HelperResponse::failure(tr("Подключение не найдено"));
  // An exit switched on is blocked before anything else is done for it:
  // nothing leaves past it from here on, whatever the start reads first.
  if (enabled && exit && !engine_.isSessionActive(id)) engine_.exitSessions().blockAtOnce();

  const std::string name = state_.configuration.displayName(id).value_or("");
  const bool hadPause = state_.gatewayPauses.contains(id);
  engine_.clearGatewayPause(id);
  if (auto session = engine_.internalSessions().all().find(id);
      session != engine_.internalSessions().all().end())
    session->second.kicks = 0;

  if (!enabled) {
    state_.enabledIDs.erase(id);
    engine_.stateStore().saveState();
    engine_.logEvent(id, tr("Выключение"), tr("выключено вручную: «%@»", name), tr("остановка"));
    if (auto session = engine_.internalSessions().all().find(id);
        session != engine_.internalSessions().all().end())
      engine_.stopInternal(session->second);
    if (engine_.exitSessions().current() && engine_.exitSessions().current()->id == id)
      engine_.exitSessions().stopExit();
    reapplyAndPublish();
    return HelperResponse::ok();
  }

  if (exit) {
    for (const ExitProfile& other : state_.configuration.exits) {
      if (other.id != id) state_.enabledIDs.erase(other.id);
    }
  }
  state_.enabledIDs.insert(id);
  engine_.stateStore().saveState();
  if (engine_.isSessionActive(id)) {
    engine_.changes().requestPublish();
    return HelperResponse::ok();
  }
  engine_.logEvent(id, tr("Включение"),
                   hadPause ? tr("подключено вручную во время паузы: «%@»", name)
                            : tr("включено вручную: «%@»", name),
                   tr("запуск"));
  // The session is prepared once, shown connecting, then started.
  if (internal) {
    InternalSession* session = engine_.prepareInternalSession(id, true);
    // At once: shown connecting while the start holds the queue.
    engine_.changes().publishNow();
    engine_.startPreparedInternal(*session);
  } else {
    engine_.exitSessions().prepare(*exit, true);
    // At once: shown connecting while the start holds the queue.
    engine_.changes().publishNow();
    // A session whose tunnel still runs restarts.
    engine_.exitSessions().startExit();
  }
  engine_.restartTimersIfNeeded();
  engine_.changes().requestPublish();
  return HelperResponse::ok();
}

HelperResponse EngineRequests::disableAll() {
  for (auto& [id, session] : engine_.internalSessions().all()) engine_.stopInternal(session);
  engine_.exitSessions().stopExit();
  state_.enabledIDs.clear();
  state_.gatewayPauses.clear();
  engine_.stateStore().saveState();
  reapplyAndPublish();
  return HelperResponse::ok();
}

HelperResponse EngineRequests::prepareUninstall() {
  engine_.cancelTimers();
  engine_.restoreSystem(true);
  return HelperResponse::ok();
}

}  // namespace pelorin
