// The user's switches: one connection on or off (`setEnabled`), everything
// off (`disableAll`), and everything off and forgotten before an uninstall
// (`prepareUninstall`).

#include "core/engine/requests/engine_requests.h"
#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"

namespace pelorin {

HelperResponse EngineRequests::setEnabled(const UUID& id, bool enabled) {
  const InternalProfile* internal = engine_.configuration_.profile(id);
  const ExitProfile* exit = internal ? nullptr : engine_.configuration_.exit(id);
  if (!internal && !exit) return HelperResponse::failure(tr("Подключение не найдено"));
  // An exit switched on is blocked before anything else is done for it:
  // nothing leaves past it from here on, whatever the start reads first.
  if (enabled && exit && !engine_.isSessionActive(id)) engine_.exits_->blockAtOnce();

  const std::string name = engine_.configuration_.displayName(id).value_or("");
  const bool hadPause = engine_.gatewayPauses_.contains(id);
  engine_.clearGatewayPause(id);
  if (auto session = engine_.internals_->all().find(id); session != engine_.internals_->all().end())
    session->second.kicks = 0;

  if (!enabled) {
    engine_.enabledIDs_.erase(id);
    engine_.store_.saveState();
    engine_.logEvent(id, tr("Выключение"), tr("выключено вручную: «%@»", name), tr("остановка"));
    if (auto session = engine_.internals_->all().find(id);
        session != engine_.internals_->all().end())
      engine_.stopInternal(session->second);
    if (engine_.exits_->current() && engine_.exits_->current()->id == id)
      engine_.exits_->stopExit();
    reapplyAndPublish();
    return HelperResponse::ok();
  }

  if (exit) {
    for (const ExitProfile& other : engine_.configuration_.exits) {
      if (other.id != id) engine_.enabledIDs_.erase(other.id);
    }
  }
  engine_.enabledIDs_.insert(id);
  engine_.store_.saveState();
  if (engine_.isSessionActive(id)) {
    engine_.publisher_.publish();
    return HelperResponse::ok();
  }
  engine_.logEvent(id, tr("Включение"),
                   hadPause ? tr("подключено вручную во время паузы: «%@»", name)
                            : tr("включено вручную: «%@»", name),
                   tr("запуск"));
  // The session is prepared once, shown connecting, then started.
  if (internal) {
    InternalSession* session = engine_.prepareInternalSession(id, true);
    engine_.publisher_.publish();
    engine_.startPreparedInternal(*session);
  } else {
    engine_.exits_->prepare(*exit, true);
    engine_.publisher_.publish();
    // A session whose tunnel still runs restarts.
    engine_.exits_->startExit();
  }
  engine_.restartTimersIfNeeded();
  engine_.publisher_.publish();
  return HelperResponse::ok();
}

HelperResponse EngineRequests::disableAll() {
  for (auto& [id, session] : engine_.internals_->all()) engine_.stopInternal(session);
  engine_.exits_->stopExit();
  engine_.enabledIDs_.clear();
  engine_.gatewayPauses_.clear();
  engine_.store_.saveState();
  reapplyAndPublish();
  return HelperResponse::ok();
}

HelperResponse EngineRequests::prepareUninstall() {
  engine_.cancelTimers();
  engine_.restoreSystem(true);
  return HelperResponse::ok();
}

}  // namespace pelorin
