#pragma once

#include <optional>

#include "platform-linux/network/rtnetlink_channel.h"
#include "platform-linux/routes/route_snapshot.h"

namespace pelorin {

// Reads every IPv4 route (all tables) and rule from the kernel without
// starting a program.
class KernelRouteListing {
 public:
  virtual ~KernelRouteListing() = default;

  // The routes as `ip -4 -j -N -d route show table all` and the rules as
  // `ip -4 -j -N rule show` list them, in the kernel's order, each entry
  // with the fields those listings give it. None when the kernel could not
  // be asked or its answer not read whole: the caller then runs ip.
  virtual std::optional<RouteSnapshot> read() = 0;
};

// Over an rtnetlink channel opened for each reading: by default the kernel's
// socket in the network namespace of the calling thread; safe from several
// threads at once.
class NetlinkRouteListing final : public KernelRouteListing {
 public:
  explicit NetlinkRouteListing(RtnetlinkOpening open = openKernelRtnetlink);

  std::optional<RouteSnapshot> read() override;

 private:
  const RtnetlinkOpening open_;
};

}  // namespace pelorin
