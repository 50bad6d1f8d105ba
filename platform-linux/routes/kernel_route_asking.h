#pragma once

#include <optional>

#include "core/net/ipv4_address.h"
#include "core/platform/route_lookup.h"
#include "platform-linux/network/rtnetlink_channel.h"

namespace pelorin {

// Asks the kernel where traffic to one address goes, without starting a
// program.
class KernelRouteAsking {
 public:
  virtual ~KernelRouteAsking() = default;

  // The answer `ip route get` gives for the address: the route's interface,
  // gateway and table (a table other than main as "table <number>"), or a
  // reject route's kind ("unreachable", "prohibit", "blackhole"); an empty
  // answer when no route leads there. None when the kernel could not be
  // asked or its answer not read: the caller then asks `ip`.
  virtual std::optional<RouteLookup> ask(IPv4Address destination) = 0;
};

// Over an rtnetlink channel opened for each question: by default the
// kernel's socket in the network namespace of the calling thread; safe from
// several threads at once.
class NetlinkRouteAsking final : public KernelRouteAsking {
 public:
  explicit NetlinkRouteAsking(RtnetlinkOpening open = openKernelRtnetlink);

  std::optional<RouteLookup> ask(IPv4Address destination) override;

 private:
  const RtnetlinkOpening open_;
};

}  // namespace pelorin
