#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/platform/command_running.h"
#include "core/platform/route_managing.h"
#include "platform-linux/network/linux_tools.h"
#include "platform-linux/routes/kernel_exit_blocking.h"
#include "platform-linux/routes/kernel_route_asking.h"
#include "platform-linux/routes/kernel_route_listing.h"
#include "platform-linux/routes/route_snapshot.h"

namespace pelorin {

// The daemon's route service on Linux, over the `ip` program; a lookup
// and the readings of the tables ask the kernel directly first when the
// manager is given a way to.
//
// Every route and rule it creates carries routing protocol 157; only those
// are ever changed or removed. The two halves 0.0.0.0/1 and 128.0.0.0/1 (the
// exit's full-tunnel routes, and with a reject target its block, which stands
// at metric 5200 behind the tunnel's halves so that it takes over the moment
// they go) go into the main table; every other route goes into the overlay
// table 5200, which a
// rule of priority 5200 puts in front of main. Throw routes in the overlay
// let more specific routes of other programs in main still win, and while a
// block is in main the bypass table 5201 (one rule per physical interface,
// priority 5199) keeps traffic already bound to a physical interface going.
//
// One lock guards everything; every operation but `lookup` holds it while
// `ip` runs, so changes, readings and the previous-run work never overlap.
class LinuxRouteManager final : public RouteManaging {
 public:
  using PhysicalTest = std::function<bool(const std::string&)>;
  using Log = std::function<void(const std::string&)>;
  using Clock = std::function<TimePoint()>;

  // `batchDirectory` is where batch files are written: the system's
  // temporary directory unless a test gives another. With `kernel`, a
  // lookup asks it first and runs `ip route get` only when it has no
  // answer; with `listing`, every reading of the tables is taken from it
  // and ip lists them only when it gives none; with `exitBlocking`, the
  // exit's block at once goes to the kernel through it, and through `ip`
  // only when it fails.
  LinuxRouteManager(std::shared_ptr<CommandRunning> commands, LinuxTools tools,
                    PhysicalTest isPhysical, Log log, Clock clock,
                    std::string batchDirectory = defaultBatchDirectory(),
                    std::shared_ptr<KernelRouteAsking> kernel = nullptr,
                    std::shared_ptr<KernelRouteListing> listing = nullptr,
                    std::shared_ptr<KernelExitBlocking> exitBlocking = nullptr);

  // Reads every table and rule; a failed reading answers the last table.
  // A successful one also brings throws and the bypass up to date.
  RoutingTable routingTable() override;
  std::optional<RouteLookup> lookup(IPv4Address destination) override;
  RouteOperationResult add(const RouteSpec& spec) override;
  RouteOperationResult deleteRoute(const RouteSpec& spec) override;
  // `ip route replace` takes the place of the occupants, so they are not used.
  RouteOperationResult replace(const RouteSpec& spec,
                               const std::vector<KernelRoute>& occupants) override;
  // Through the kernel writer the block does not wait for the lock while
  // another operation runs `ip`: it changes only the kernel, and the next
  // reading counts it in. Through `ip` it takes the lock like every change.
  void blockExitAtOnce() override;
  // IPv6's halves go, and the bypass goes up beside the block (readings
  // leave it alone from the block at once until here).
  void keepExitBlock() override;
  // IPv4's halves in one `ip` run, IPv6's through the kernel writer, then
  // the bypass where a block of the plan had one beside it.
  void liftExitBlock() override;
  bool protectionKept() const override;
  std::vector<std::string> removeLeftovers(const std::vector<RouteSpec>& keep) override;
  bool scopedRoutes() const override { return false; }
  // The halves (behind the bypass their first block needs) through one
  // `ip -batch` run in order, everything else through another.
  std::optional<std::vector<RouteOperationResult>> addBatch(
      const std::vector<RouteSpec>& specs) override;
  std::optional<std::vector<RouteOperationResult>> deleteBatch(
      const std::vector<RouteSpec>& specs) override;

  // The previous run's routes and rules. With `keepProtection` its exit
  // halves become blocks (at the block's metric, put in before the tunnel's
  // halves go) that stay until the engine's first reconciliation and
  // everything else goes; without (cleanup, a regular stop), or when
  // the tables cannot be read, everything of protocol 157 goes. Answers the
  // lines for the daemon's log, in the user's language.
  std::vector<std::string> removePreviousRun(bool keepProtection);
  // Sets the flag that previous-run blocks are kept; the daemon calls it
  // at a normal start before `removePreviousRun(true)`.
  void setProtectionKept(bool kept);
  // The blocks a previous run left, for the note that tells the user the
  // protection has gone; changes nothing.
  std::vector<std::string> describeKeptBlocks();

  static std::string defaultBatchDirectory();

  // After this many failed reconciliations the previous run's protection
  // is no longer reported as kept.
  static constexpr int kSettleAttemptLimit = 20;

 private:
  using Arguments = std::vector<std::string>;

  CommandResult runIP(const Arguments& arguments, double timeLimitSeconds);
  std::optional<RouteSnapshot> readSnapshot();
  void remember(const RouteSnapshot& snapshot);
  RouteOperationResult install(const RouteSpec& spec);
  RouteOperationResult installHalf(const RouteSpec& spec);
  // A half whose `add` found its destination taken: replaced when only own
  // routes or routes at another metric are there.
  RouteOperationResult installTakenHalf(const RouteSpec& spec, bool block);
  void installHalves(const std::vector<RouteSpec>& specs, const std::vector<std::size_t>& halves,
                     std::vector<std::optional<RouteOperationResult>>& results);
  RouteOperationResult installInOverlay(const RouteSpec& spec);
  // The overlay rule and a host route in one run; none when the run cannot
  // tell, and the two then go one by one.
  std::optional<RouteOperationResult> installWithOverlayRule(const RouteSpec& spec);
  RouteOperationResult remove(const RouteSpec& spec);
  std::vector<RouteOperationResult> runBatch(const std::vector<Arguments>& lines, bool deletions);
  RouteOperationResult runAlone(const Arguments& line, bool deletions);
  // Every line in the given order, through one batch file when each fits
  // one, else one by one; a later line runs even when an earlier failed.
  std::vector<RouteOperationResult> runInOrder(const std::vector<Arguments>& lines);
  // Writes the batch file of those lines; its path, or none.
  std::optional<std::string> writeBatchFile(const std::vector<const Arguments*>& lines);

  RouteOperationResult ensureOverlayRule();
  void addThrowsFor(const IPv4Network& network);
  void syncOverlay(const RouteSnapshot& snapshot);
  void syncBypass(const std::optional<RouteSnapshot>& snapshot, bool lockdown);
  // The changes that bring the bypass in line, in the order they run:
  // rules that go, routes that go, routes that come, rules that come.
  struct BypassChange {
    Arguments arguments;
    std::string device;
    enum class Kind { leaving, route, rule } kind;
  };
  std::vector<BypassChange> bypassChanges(const std::optional<RouteSnapshot>& snapshot,
                                          bool lockdown) const;
  void logBypassFailure(const BypassChange& change, const RouteOperationResult& result);
  std::optional<std::string> gatewayDevice(IPv4Address gateway);
  void recountOverlayAfterDeletion();
  void recountOverlay();
  void removeOverlay();

  std::optional<std::vector<std::string>> keepPreviousBlocks();
  // IPv6's halves of the block out, through the kernel or `ip`; a failure
  // text, or none.
  std::optional<std::string> removeIPv6Block();
  std::vector<std::string> removeOwnRules(const std::set<std::int64_t>& keep);
  std::vector<std::string> settleFailed(const std::string& reason);
  void resetState();

  const std::shared_ptr<CommandRunning> commands_;
  const LinuxTools tools_;
  const PhysicalTest isPhysical_;
  const Log log_;
  const Clock clock_;
  const std::string batchDirectory_;
  const std::shared_ptr<KernelRouteAsking> kernel_;
  const std::shared_ptr<KernelRouteListing> listing_;
  const std::shared_ptr<KernelExitBlocking> exitBlocking_;

  mutable std::mutex lock_;
  std::optional<RouteSnapshot> snapshot_;
  TimePoint snapshotAt_{};
  RoutingTable lastTable_;
  bool overlayRuleKnown_ = false;
  std::int64_t overlayCount_ = 0;
  std::int64_t wideRejectCount_ = 0;
  std::set<IPv4Network> knownThrows_;
  bool protectionKept_ = false;
  // Between the exit's block at once and the start's keeping or lifting it.
  std::atomic<bool> exitBlockPending_{false};
  int settleAttempts_ = 0;
  double freshness_ = 5.0;
};

}  // namespace pelorin
