// What the route planner needs of the exit, and which routes a pass
// verifies.

#include "core/config/direct_list.h"
#include "core/engine/routes/route_pass.h"
#include "core/status/connection_status.h"

namespace pelorin {

// Collects the planner's view of the exit from three places: the session (endpoint, interface),
// the configuration (direct list, profile addresses) and the host (resolved addresses, look-up
// servers). RoutePass::apply calls it afresh in each pass.
std::optional<ExitRouteInput> RoutePass::exitRouteInput() const {
  const std::shared_ptr<ExitSession>& exit = host_.exit();
  if (!exit || !state_.isEnabled(exit->id) || connection_status::isFailure(exit->status()))
    return std::nullopt;
  const PelorinConfiguration& configuration = state_.configuration;
  ExitRouteInput input;
  input.id = exit->id;
  input.endpoint = exit->endpoint;
  // Until the session's routes are active the input exists without an interface, so the planner
  // knows the endpoint but has no tunnel to route into.
  if (exit->routesActive()) input.interface = exit->utun();
  input.blackhole = state_.isCheckEnabled(CheckKind::blackhole, exit->id);
  input.directNetworks = validSubnets(configuration.directList.addresses);
  input.directResolved = host_.directResolvedAddresses();
  // One valid domain is enough to ask for the servers; without any, directDNS stays empty.
  if (!lowercasedValidDomains(configuration.directList.domains).empty())
    input.directDNS = host_.directLookupServers();
  for (const InternalProfile& profile : configuration.profiles) {
    for (const std::string& text : profile.addresses) {
      if (std::optional<IPv4Network> network = IPv4Network::parse(text))
        input.internalNetworks.push_back(*network);
    }
  }
  return input;
}

namespace {

// Which check watches the routes of a purpose, and whose: the profile's
// own, or the exit's for the routes of the exit and the direct list.
std::pair<CheckKind, std::optional<UUID>> watchingCheck(const RoutePurpose& purpose,
                                                        const std::optional<UUID>& exit) {
  // Both blackhole purposes share one kind of check but differ in owner: a profile's blackhole
  // follows that profile, the exit's follows the exit.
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
  // Reached only by a value outside the listed kinds; having no owner, such a route is not
  // verified.
  return {CheckKind::profileRoutes, std::nullopt};
}

}  // namespace

RoutePass::VerifyChoice RoutePass::routesWithCheckOn() const {
  return routesWithCheckOn(state_,
                           host_.exit() ? std::optional<UUID>(host_.exit()->id) : std::nullopt);
}

RoutePass::VerifyChoice RoutePass::routesWithCheckOn(const EngineState& state,
                                                     std::optional<UUID> exitID) {
  // The exit's id is copied now while the state is held by reference, so a check switched on or
  // off later counts at the next question, but a new exit needs a new choice.
  return [&state, exitID](const RoutePurpose& purpose) {
    auto [check, owner] = watchingCheck(purpose, exitID);
    // No owner means no verification, as for a direct route while there is no exit.
    return owner && state.isCheckEnabled(check, *owner);
  };
}

}  // namespace pelorin
