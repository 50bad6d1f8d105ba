/*
 * Supplies the route pass with its inputs, namely the exit, the enabled internal sessions and the
 * direct addresses, and carries its change notices back to the direct domains and the watchdog.
 */
#include "core/engine/hosts/engine_route_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

const std::shared_ptr<ExitSession>& EngineRouteHost::exit() const {
  return engine_.exitSessions().current();
}

std::vector<InternalRouteInput> EngineRouteHost::internalRouteInputs() const {
  std::vector<InternalRouteInput> inputs;
  // Every enabled session is listed, even one without a tunnel; internalRouteInput leaves out what
  // its phase does not offer. The profile's own name stands in where the configuration has none.
  for (const InternalSession* session : engine_.internalSessions().enabledSessions())
    inputs.push_back(internalRouteInput(
        *session,
        engine_.state().configuration.displayName(session->id).value_or(session->profile.name)));
  return inputs;
}

std::vector<IPv4Address> EngineRouteHost::directResolvedAddresses() const {
  return engine_.directDomains().directResolvedAddresses();
}

std::vector<IPv4Address> EngineRouteHost::directLookupServers() const {
  return engine_.directDomains().directLookupServers();
}

void EngineRouteHost::routesChanged() {
  engine_.directDomains().routesChanged();
}

void EngineRouteHost::noteSystemChange() {
  engine_.watchdog().noteSystemChange();
}

std::weak_ptr<const void> EngineRouteHost::lifetime() const {
  return engine_.weak_from_this();
}

}  // namespace pelorin
