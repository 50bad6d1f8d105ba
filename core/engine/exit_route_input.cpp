// What the route planner needs of the exit, and whether a check is on for
// a connection.

#include "core/config/direct_list.h"
#include "core/engine/tunnel_engine.h"

namespace pelorin {

std::optional<ExitRouteInput> TunnelEngine::makeExitRouteInput() const {
  const std::shared_ptr<ExitSession>& exit = exits_->current();
  if (!exit || !enabledIDs_.contains(exit->id) || connection_status::isFailure(exit->status))
    return std::nullopt;
  ExitRouteInput input;
  input.id = exit->id;
  input.endpoint = exit->endpoint;
  if (exit->routesActive()) input.interface = exit->utun();
  input.blackhole = isCheckEnabled(CheckKind::blackhole, exit->id);
  input.directNetworks = validSubnets(configuration_.directList.addresses);
  input.directResolved = directs_.directResolvedAddresses();
  if (!lowercasedValidDomains(configuration_.directList.domains).empty())
    input.directDNS = directs_.directLookupServers();
  for (const InternalProfile& profile : configuration_.profiles) {
    for (const std::string& text : profile.addresses) {
      if (std::optional<IPv4Network> network = IPv4Network::parse(text))
        input.internalNetworks.push_back(*network);
    }
  }
  return input;
}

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

}  // namespace pelorin
