#pragma once

#include <set>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/engine/domain_resolution.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_network.h"
#include "core/platform/dns_forwarding.h"
#include "core/platform/physical_network.h"
#include "core/platform/route_spec.h"

namespace pelorin {

// A name below a direct-to-internet zone that answered through the local
// DNS relay, with its addresses as the answers showed them.
struct DirectSubdomain {
  DomainName zone;
  DomainResolution resolution;
  TimePoint lastSeen;  // when an answer for the name last passed the relay

  void hashInto(Hasher& hasher) const { hasher.add(zone).add(resolution).add(lastSeen); }
  friend bool operator==(const DirectSubdomain&, const DirectSubdomain&) = default;
};

// An answer the relay's thread took in and the engine's queue has not yet
// handled, with the routes the fast path already installed for it.
struct PendingDirectAnswer {
  DNSDirectAnswer answer;
  std::vector<RouteSpec> added;

  friend bool operator==(const PendingDirectAnswer&, const PendingDirectAnswer&) = default;
};

// What the relay's thread needs to route a fresh answer past the exit at
// once: the exit whose relay runs, the physical network the direct routes go
// through, the internal sessions' networks direct routes must not cover, and
// the addresses already routed.
struct DirectFastPath {
  UUID exitID;
  PhysicalNetwork physical;
  std::vector<IPv4Network> internalNetworks;
  // Every address the engine's routes hold as a /32, whatever their purpose:
  // the fast path never puts one of them past the exit.
  std::set<IPv4Address> routed;

  friend bool operator==(const DirectFastPath&, const DirectFastPath&) = default;
};

}  // namespace pelorin
