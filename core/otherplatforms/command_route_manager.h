#pragma once

#include <memory>

#include "core/platform/command_running.h"
#include "core/platform/route_managing.h"

namespace pelorin {

// A route manager that works only through the BSD tools /sbin/route and
// /usr/sbin/netstat: the route manager of other platform flavours. The
// Linux programs use the Linux route manager. Single-route calls may run
// at once; there are no batches and no leftovers.
class CommandRouteManager final : public RouteManaging {
 public:
  explicit CommandRouteManager(std::shared_ptr<CommandRunning> commands)
      : commands_(std::move(commands)) {}

  RoutingTable routingTable() override;
  std::optional<RouteLookup> lookup(IPv4Address destination) override;
  RouteOperationResult add(const RouteSpec& spec) override;
  RouteOperationResult deleteRoute(const RouteSpec& spec) override;
  // Deletes each occupant (the spec's destination with the occupant's own
  // target), or the spec itself when there are none, ignoring those
  // results; then adds the spec.
  RouteOperationResult replace(const RouteSpec& spec,
                               const std::vector<KernelRoute>& occupants) override;
  // The block's halves through `add`, one after the other; IPv6 is not
  // this manager's.
  void blockExitAtOnce() override;
  void keepExitBlock() override {}
  // The block's halves through `deleteRoute`.
  void liftExitBlock() override;
  bool protectionKept() const override { return false; }
  std::vector<std::string> removeLeftovers(const std::vector<RouteSpec>&) override { return {}; }
  bool scopedRoutes() const override { return true; }
  std::optional<std::vector<RouteOperationResult>> addBatch(
      const std::vector<RouteSpec>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<RouteOperationResult>> deleteBatch(
      const std::vector<RouteSpec>&) override {
    return std::nullopt;
  }

  // How a route command's answer reads: "File exists" is `exists` and "not
  // in table" `notFound`, whatever the status; status 0 without an error
  // word is `ok`; anything else `failed` with the command's text, or
  // "код %@" with the status when it printed nothing.
  static RouteOperationResult interpret(const CommandResult& result);

 private:
  CommandResult runRoute(const std::string& verb, const RouteSpec& spec);

  std::shared_ptr<CommandRunning> commands_;
};

}  // namespace pelorin
