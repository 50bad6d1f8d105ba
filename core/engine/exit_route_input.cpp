// Whether a check is on for a connection, and which tunnel interfaces are
// the engine's own.

#include "core/engine/tunnel_engine.h"

namespace pelorin {

bool TunnelEngine::isCheckEnabled(CheckKind check, const UUID& id) const {
  // A check that does not apply to the connection's kind is off for it.
  if (const InternalProfile* profile = configuration_.profile(id))
    return applies(check, ProfileKind::internal) &&
           configuration_.watchdog.isEnabled(check, profile->checkOverrides);
  if (const ExitProfile* exit = configuration_.exit(id))
    return applies(check, ProfileKind::exit) &&
           configuration_.watchdog.isEnabled(check, exit->checkOverrides);
  return configuration_.watchdog.isEnabled(check, CheckOverrides{});
}

std::set<std::string> TunnelEngine::ownTunnelInterfaces() const {
  std::set<std::string> names;
  for (const auto& [id, session] : internals_->all())
    if (session.tunnelInterface()) names.insert(*session.tunnelInterface());
  if (const std::shared_ptr<ExitSession>& exit = exits_->current()) {
    if (exit->utun()) names.insert(*exit->utun());
    names.insert(environment_.wireGuard->interfaceName());
  }
  return names;
}

}  // namespace pelorin
