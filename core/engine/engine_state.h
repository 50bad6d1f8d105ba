#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/platform/physical_network.h"
#include "core/platform/routing_table.h"

namespace pelorin {

// The engine's queue-confined state that its requests, passes and sessions
// share: the configuration in force, the secrets and their owner, the
// connections switched on, the gateway pauses, and the network as the
// engine last saw it. The engine owns the one instance and hands it by
// reference to everything it builds; tests fill one of their own. Read and
// written only on the engine's queue.
struct EngineState {
  // The user id that acts as the owner of every service, and owns what it
  // set up itself.
  static constexpr std::uint32_t kRootUID = 0;

  // The configuration in force: profiles, exits, the direct list and the
  // watchdog settings.
  PelorinConfiguration configuration;
  // Passwords and keys by profile id.
  SecretsBundle secrets;
  // The owner of the configuration and secrets (kRootUID when root set
  // them): none while nothing is stored.
  std::optional<std::uint32_t> owner;
  // The profiles the user has switched on.
  std::set<UUID> enabledIDs;
  // Internal profiles paused because their gateway is held by another device.
  std::map<UUID, GatewayPause> gatewayPauses;
  // The physical network last seen; a start replaces it with a fresh probe.
  std::optional<PhysicalNetwork> physical;
  // The routes of another VPN that take all traffic, as the last start or
  // tick found them.
  std::vector<KernelRoute> foreignFullTunnel;
  // The bootstrap has begun; never cleared.
  bool bootstrapped = false;

  // The enabled internal profiles in configuration order, then the enabled
  // exits.
  std::vector<UUID> enabledProfileIDs() const;
  // Whether the connection is switched on.
  bool isEnabled(const UUID& id) const { return enabledIDs.contains(id); }
  // Whether the check runs for the connection: its override, else the
  // global switch; a check that does not apply to the connection's kind is
  // off for it.
  bool isCheckEnabled(CheckKind check, const UUID& id) const;
};

}  // namespace pelorin
