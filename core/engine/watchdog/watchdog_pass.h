#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dispatch/work_queue.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state.h"
#include "core/engine/system_changes.h"
#include "core/engine/watchdog/engine_timers.h"
#include "core/engine/watchdog/watchdog_pass_host.h"
#include "core/platform/network_probing.h"
#include "core/platform/routing_table.h"

namespace pelorin {

// The engine's timers and the watchdog pass they run: routes repaired,
// domains refreshed, every enabled connection checked, the exit's DNS
// restore retried, expired pauses ended, then a publish. What a pass reads
// of the system is read on the queue's workers first, so that requests
// meanwhile do not wait for it; the pass follows on the queue.
//
// Owned by the engine; every entry runs on the engine's queue. The timers'
// handlers and the readings coming back hold the owner given to `bind`
// weakly and do nothing once it is gone.
class WatchdogPass {
 public:
  // Reads the engine's shared `state` and asks the engine's `changes` for
  // routes, DNS, proxy and publish; both outlive it.
  WatchdogPass(WatchdogPassHost& host, const EngineState& state, SystemChanges& changes,
               EngineEnvironment environment, std::shared_ptr<WorkQueue> queue);

  WatchdogPass(const WatchdogPass&) = delete;
  WatchdogPass& operator=(const WatchdogPass&) = delete;

  // Makes the timers (none runs yet). `owner` owns this pass: while it
  // lives, the pass does. Called once, before any other entry.
  void bind(std::weak_ptr<void> owner);

  // The timers made anew when something needs them (a connection on, or an
  // exit DNS restore or a split-DNS removal still to do), else cancelled.
  void startTimers();
  // Runs the timers when something needs them and none run or a period
  // changed, stops them when nothing does; nothing before bootstrap.
  void restartTimersIfNeeded();
  // Stops the watchdog, ping and monitor timers; a pass whose readings are
  // still being taken does not run.
  void cancelTimers();
  // One watchdog pass. Nothing before the bootstrap, nor while a pass's
  // readings are still out.
  void tick();
  // Something the engine did may have changed what a pass reads (routes,
  // DNS or sessions): a pass whose readings were started before it reads
  // again.
  void noteSystemChange() { ++systemChanges_; }

  bool timersRunning() const { return timers_ && timers_->running(); }
  // A pass's readings are being taken.
  bool readingsInFlight() const { return readingsInFlight_; }

 private:
  // What a watchdog pass reads of the system before it checks.
  struct Readings {
    RoutingTable table;
    // The tunnel interfaces whose addresses the pass's checks look at.
    InterfaceAddressReadings addresses;
  };

  bool timersWanted() const;
  // The tunnel interfaces whose addresses the next pass's checks look at.
  std::vector<std::string> checkedTunnelInterfaces() const;
  // Starts the pass's readings on the queue's workers, side by side; the
  // pass runs on the queue once they are in.
  void takeReadings(int staleRounds);
  // On the queue with the readings: runs the pass, or reads again when the
  // engine changed routes, DNS or sessions since they were started.
  void readingsArrived(Readings readings, std::int64_t changesAtStart, std::int64_t generation,
                       int staleRounds);
  // The pass itself over readings that are still what the engine left;
  // with `dnsReadingTaken` the DNS back end's reading for the pass serves it.
  void run(const Readings& readings, bool dnsReadingTaken);

  WatchdogPassHost& host_;
  const EngineState& state_;
  SystemChanges& changes_;
  const EngineEnvironment environment_;
  const std::shared_ptr<WorkQueue> queue_;
  std::weak_ptr<void> owner_;
  // Made by `bind`: their handlers hold the owner weakly.
  std::unique_ptr<EngineTimers> timers_;
  // The engine's own changes of routes, DNS and sessions, counted so that a
  // pass can tell whether its readings still stand.
  std::int64_t systemChanges_ = 0;
  // A pass's readings are being taken (at most one at a time); the
  // generation moves when the timers are cancelled, which drops them.
  bool readingsInFlight_ = false;
  std::int64_t generation_ = 0;
};

}  // namespace pelorin
