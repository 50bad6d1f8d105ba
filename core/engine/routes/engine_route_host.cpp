/*
 * Gives the routing code its view of the engine: questions are answered from the engine's state,
 * sessions and direct addresses at the moment of the call, and notices go back to the parts that
 * act on them. Nothing is cached here, and what is returned by reference is the engine's own
 * object.
 */
#include "core/engine/routes/engine_route_host.h"

#include "core/engine/tunnel_engine.h"

namespace pelorin {

const std::shared_ptr<ExitSession>& EngineRouteHost::exit() const {
  return engine_.exits_->current();
}

// A session whose id has no name in the configuration goes by the name in its own profile.
std::vector<InternalRouteInput> EngineRouteHost::internalRouteInputs() const {
  std::vector<InternalRouteInput> inputs;
  for (const InternalSession* session : engine_.internals_->enabledSessions())
    inputs.push_back(internalRouteInput(
        *session,
        engine_.state().configuration.displayName(session->id).value_or(session->profile.name)));
  return inputs;
}

const PelorinConfiguration& EngineRouteHost::configuration() const {
  return engine_.state().configuration;
}

bool EngineRouteHost::isEnabled(const UUID& id) const {
  return engine_.state().enabledIDs.contains(id);
}

bool EngineRouteHost::isCheckEnabled(CheckKind check, const UUID& id) const {
  return engine_.state().isCheckEnabled(check, id);
}

const std::optional<PhysicalNetwork>& EngineRouteHost::physical() const {
  return engine_.state().physical;
}

std::vector<IPv4Address> EngineRouteHost::directResolvedAddresses() const {
  return engine_.directs_.directResolvedAddresses();
}

std::vector<IPv4Address> EngineRouteHost::directLookupServers() const {
  return engine_.directs_.directLookupServers();
}

void EngineRouteHost::routesChanged() {
  engine_.directs_.routesChanged();
}

void EngineRouteHost::noteSystemChange() {
  engine_.watchdog_.noteSystemChange();
}

// A weak pointer lets the holder see that the engine is gone without keeping it alive.
std::weak_ptr<const void> EngineRouteHost::lifetime() const {
  return engine_.weak_from_this();
}

}  // namespace pelorin
