// The user's switches: one connection on or off (`setEnabled`), everything
// off (`disableAll`), and everything off and forgotten before an uninstall
// (`prepareUninstall`).

#include "core/engine/tunnel_engine.h"
#include "core/text/l10n.h"

namespace pelorin {

HelperResponse TunnelEngine::setEnabled(const UUID& id, bool enabled) {
  // The id is looked up among the internal profiles first, then among the exits, so at most one of
  // the two pointers is set.
  const InternalProfile* internal = configuration_.profile(id);
  const ExitProfile* exit = internal ? nullptr : configuration_.exit(id);
  if (!internal && !exit) return HelperResponse::failure(tr("Подключение не найдено"));

  const std::string name = configuration_.displayName(id).value_or("");
  // Read before the pause is cleared, because the log wording below depends on it.
  const bool hadPause = gatewayPauses_.contains(id);
  clearGatewayPause(id);
  if (auto session = internals_->all().find(id); session != internals_->all().end())
    session->second.kicks = 0;

  if (!enabled) {
    enabledIDs_.erase(id);
    // Saved before anything is stopped, when the id has already left enabledIDs_.
    saveState();
    logEvent(id, tr("Выключение"), tr("выключено вручную: «%@»", name), tr("остановка"));
    if (auto session = internals_->all().find(id); session != internals_->all().end())
      stopInternal(session->second);
    if (exits_->current() && exits_->current()->id == id) exits_->stopExit();
    reapplyAndPublish();
    return HelperResponse::ok();
  }

  // Enabling one exit drops the ids of all others, so at most one exit stays enabled. Internal
  // profiles are not touched.
  if (exit) {
    for (const ExitProfile& other : configuration_.exits) {
      if (other.id != id) enabledIDs_.erase(other.id);
    }
  }
  enabledIDs_.insert(id);
  saveState();
  // A session that is already active is not started again; clients just get a fresh snapshot.
  if (isSessionActive(id)) {
    publisher_.publish();
    return HelperResponse::ok();
  }
  logEvent(id, tr("Включение"),
           hadPause ? tr("подключено вручную во время паузы: «%@»", name)
                    : tr("включено вручную: «%@»", name),
           tr("запуск"));
  if (internal) {
    prepareInternalSession(id, true);
  } else {
    if (const ExitProfile* profile = configuration_.exit(id)) exits_->prepare(*profile, true);
  }
  // Published once with the session prepared and again after the start, so clients can see the
  // step in between.
  publisher_.publish();
  startSession(id, true);
  restartTimersIfNeeded();
  publisher_.publish();
  return HelperResponse::ok();
}

HelperResponse TunnelEngine::disableAll() {
  // The loop walks the live session map, so stopInternal must leave its entries in place.
  for (auto& [id, session] : internals_->all()) stopInternal(session);
  exits_->stopExit();
  enabledIDs_.clear();
  gatewayPauses_.clear();
  saveState();
  reapplyAndPublish();
  return HelperResponse::ok();
}

HelperResponse TunnelEngine::prepareUninstall() {
  // Timers go first, so that no timed work is still scheduled when the restore begins.
  cancelTimers();
  restoreSystem(true);
  return HelperResponse::ok();
}

}  // namespace pelorin
