#include "core/engine/engine_state.h"

namespace pelorin {

bool EngineState::isCheckEnabled(CheckKind check, const UUID& id) const {
  if (const InternalProfile* profile = configuration.profile(id))
    return applies(check, ProfileKind::internal) &&
           configuration.watchdog.isEnabled(check, profile->checkOverrides);
  if (const ExitProfile* exit = configuration.exit(id))
    return applies(check, ProfileKind::exit) &&
           configuration.watchdog.isEnabled(check, exit->checkOverrides);
  return configuration.watchdog.isEnabled(check, CheckOverrides{});
}

}  // namespace pelorin
