/*
 * Answers which connections are on and which checks run for them by walking the configuration, so
 * an enabled id that no profile or exit carries drops out of the list.
 */
#include "core/engine/engine_state.h"

namespace pelorin {

std::vector<UUID> EngineState::enabledProfileIDs() const {
  std::vector<UUID> ids;
  for (const InternalProfile& profile : configuration.profiles) {
    if (enabledIDs.contains(profile.id)) ids.push_back(profile.id);
  }
  for (const ExitProfile& exit : configuration.exits) {
    if (enabledIDs.contains(exit.id)) ids.push_back(exit.id);
  }
  return ids;
}

bool EngineState::isCheckEnabled(CheckKind check, const UUID& id) const {
  if (const InternalProfile* profile = configuration.profile(id))
    return applies(check, ProfileKind::internal) &&
           configuration.watchdog.isEnabled(check, profile->checkOverrides);
  if (const ExitProfile* exit = configuration.exit(id))
    return applies(check, ProfileKind::exit) &&
           configuration.watchdog.isEnabled(check, exit->checkOverrides);
  // An id of no connection has no kind and no overrides: the empty overrides leave the decision to
  // the global switch.
  return configuration.watchdog.isEnabled(check, CheckOverrides{});
}

}  // namespace pelorin
