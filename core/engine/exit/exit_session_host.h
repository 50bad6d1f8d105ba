#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"
#include "core/platform/routing_table.h"
#include "core/routing/route_purpose.h"
#include "core/routing/route_reconciler.h"
#include "core/store/ledger.h"

namespace pelorin {

// What the exit's session asks of the engine around it, beyond the shared
// state it is given and the system changes it asks for: the count of route
// passes, the publish, the direct-domain passes over all connections, the
// ledger of system changes, and the internal sessions that wait for the
// exit. The engine is the host in service. Called only on the engine's
// queue.
class ExitSessionHost {
 public:
  virtual ~ExitSessionHost() = default;

  // The tunnel interfaces of every connection of this engine.
  virtual std::set<std::string> ownTunnelInterfaces() const = 0;

  // How many route passes ran: a pass that follows another tells by it
  // whether the table it was given is still the last one changed.
  virtual std::int64_t routePasses() const = 0;

  // The direct domains resolved again (all of them when forced).
  virtual void resolveInParallel(bool force) = 0;
  // The DNS relay learns the direct zones and their servers anew.
  virtual void updateDNSForwarder() = 0;
  // The direct domains' resolutions and learned subdomains are dropped, and
  // look-ups still running count for nothing.
  virtual void forgetDirectLookups() = 0;
  // The relay's thread may route no direct answer past the exit.
  virtual void clearDirectFastPath() = 0;

  // The address of a server name through the physical network's DNS, or
  // why not (no text when the name is empty).
  virtual std::pair<std::optional<IPv4Address>, std::optional<std::string>> resolveViaPhysicalDNS(
      const std::string& name) = 0;
  // Why the bypass route to `address` does not lead out through the
  // physical network; none when it does.
  virtual std::optional<std::string> bypassRouteProblem(IPv4Address address,
                                                        const PhysicalNetwork& physical) = 0;
  // Internal sessions whose gateway is reached through the exit start now.
  virtual void startSessionsWaitingForExit() = 0;

  // The record of every system change, and its write (false when the file
  // could not be written).
  virtual Ledger& ledger() = 0;
  virtual bool saveLedger() = 0;
};

}  // namespace pelorin
