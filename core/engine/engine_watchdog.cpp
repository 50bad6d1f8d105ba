// Which routes the watchdog's route pass verifies: those whose owner has
// the route check that watches them on.

#include "core/engine/tunnel_engine.h"

namespace pelorin {

namespace {

// Which check watches the routes of a purpose, and whose: the profile's
// own, or the exit's for the routes of the exit and the direct list.
std::pair<CheckKind, std::optional<UUID>> watchingCheck(const RoutePurpose& purpose,
                                                        const std::optional<UUID>& exit) {
  switch (purpose.kind()) {
    case RoutePurpose::Kind::serverBypass:
      return {CheckKind::serverRoute, purpose.profileID()};
    case RoutePurpose::Kind::tunnel:
    case RoutePurpose::Kind::tunnelDNS:
    case RoutePurpose::Kind::tunnelResolved:
      return {CheckKind::profileRoutes, purpose.profileID()};
    case RoutePurpose::Kind::blackhole:
      return {CheckKind::blackhole, purpose.profileID()};
    case RoutePurpose::Kind::direct:
    case RoutePurpose::Kind::directDNS:
      return {CheckKind::directRoutes, exit};
    case RoutePurpose::Kind::exitWide:
      return {CheckKind::tunnelInterface, exit};
    case RoutePurpose::Kind::exitBlackhole:
      return {CheckKind::blackhole, exit};
  }
  return {CheckKind::profileRoutes, std::nullopt};
}

}  // namespace

TunnelEngine::VerifyChoice TunnelEngine::routesWithCheckOn() const {
  const std::optional<UUID> exitID =
      exits_->current() ? std::optional<UUID>(exits_->current()->id) : std::nullopt;
  return [this, exitID](const RoutePurpose& purpose) {
    auto [check, owner] = watchingCheck(purpose, exitID);
    return owner && isCheckEnabled(check, *owner);
  };
}

}  // namespace pelorin
