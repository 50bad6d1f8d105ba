#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/route_lookup.h"
#include "core/platform/route_operation_result.h"
#include "core/platform/route_spec.h"
#include "core/platform/routing_table.h"

namespace pelorin {

// The core's only door to the kernel's IPv4 routes. A long-lived object;
// every operation may be called from the engine's work queue, and `add` and
// `deleteRoute` also from several threads at once when `scopedRoutes` is true.
class RouteManaging {
 public:
  virtual ~RouteManaging() = default;

  // The current table. Never fails: a manager that cannot read the kernel
  // answers the last table it read (an empty one before the first read).
  virtual RoutingTable routingTable() = 0;

  // Where the kernel sends traffic for the address, or none without a usable
  // answer. A refused destination is a lookup with `isReject` and a word
  // naming the refusal as its label.
  virtual std::optional<RouteLookup> lookup(IPv4Address destination) = 0;

  // For the exit's halves (0.0.0.0/1 and 128.0.0.0/1) a reject route and a
  // route with another target may both be wanted (the exit's block behind
  // its tunnel's halves): the manager keeps the reject route behind the
  // other one, so that it takes effect only while the other is missing, and
  // adding or deleting one of them never touches the other.
  virtual RouteOperationResult add(const RouteSpec& spec) = 0;
  virtual RouteOperationResult deleteRoute(const RouteSpec& spec) = 0;

  // Puts the spec in place of the given routes of the same destination (the
  // ones the table showed for it).
  virtual RouteOperationResult replace(const RouteSpec& spec,
                                       const std::vector<KernelRoute>& occupants) = 0;

  // The exit's block put in at once, the moment an exit is switched on and
  // before anything is read or started: its halves as `add` puts the block
  // in, so that the reconciliation after finds them in place, and halves of
  // IPv6's own that hold IPv6 back. The manager logs what it could not put
  // in: the reconciliation puts the IPv4 block in as it always does, and
  // IPv6 goes off as it always does. Until the start either keeps or lifts
  // the block, the manager changes nothing else for it, so that a start
  // that does not go on finds the computer as it was.
  virtual void blockExitAtOnce() = 0;
  // The start goes on behind the block, which the plan holds from now on:
  // IPv6's own halves go (the exit's settings have switched IPv6 off on
  // the physical links), and what the manager keeps beside a block goes in.
  virtual void keepExitBlock() = 0;
  // The start does not go on (another VPN holds the whole internet): every
  // half `blockExitAtOnce` put in goes again, both families, with whatever
  // the manager kept beside the block, and what the block held up flows
  // again at once. The manager logs what it could not take out; a block the
  // reconciliation held as its own is found gone by its next pass.
  virtual void liftExitBlock() = 0;

  // True while the manager keeps in force, from an earlier run, the
  // protection that blocks traffic from leaking past a missing exit.
  virtual bool protectionKept() const = 0;

  // Removes what the manager itself left in the kernel from an earlier run,
  // except the routes to keep; answers log lines about what it removed or
  // could not remove.
  virtual std::vector<std::string> removeLeftovers(const std::vector<RouteSpec>& keep) = 0;

  // True promises that concurrent single-route `add` and `deleteRoute`
  // calls are safe.
  virtual bool scopedRoutes() const = 0;

  // One result per route, in order, or none when the manager has no batch
  // operation. A list of another length counts as no answer.
  virtual std::optional<std::vector<RouteOperationResult>> addBatch(
      const std::vector<RouteSpec>& specs) = 0;
  virtual std::optional<std::vector<RouteOperationResult>> deleteBatch(
      const std::vector<RouteSpec>& specs) = 0;
};

}  // namespace pelorin
