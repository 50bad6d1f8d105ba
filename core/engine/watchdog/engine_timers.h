#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/config/watchdog_settings.h"
#include "core/dispatch/work_queue.h"

namespace pelorin {

// The engine's three repeating timers on its queue: the watchdog tick (the
// check period, 5...300 s), the ping pass (1...60 s, first after 1 s) and
// the physical-network pass (every 3 s). They run only while some
// connection is enabled, so an idle engine makes no wake-ups at all.
class EngineTimers {
 public:
  using Handler = std::function<void()>;
  // (watchdog period, ping period) in whole seconds, clamped.
  using Periods = std::pair<std::int64_t, std::int64_t>;

  static constexpr double kMonitorSeconds = 3;
  static constexpr double kFirstPingSeconds = 1;

  // The handlers run on the queue; they must hold their owner weakly.
  EngineTimers(std::shared_ptr<WorkQueue> queue, Handler tick, Handler pingTick,
               Handler monitorTick);

  static Periods periods(const WatchdogSettings& settings);

  // Creates all three timers anew from the settings.
  void start(const WatchdogSettings& settings);
  // Runs the timers when `wanted` (something is enabled) and none run, or
  // when a clamped period changed; cancels them when not wanted. Running
  // timers with unchanged periods keep their phase.
  void update(const WatchdogSettings& settings, bool wanted);
  void cancel();

  bool running() const { return periods_.has_value(); }
  const std::optional<Periods>& currentPeriods() const { return periods_; }

 private:
  std::shared_ptr<WorkQueue> queue_;
  Handler tick_;
  Handler pingTick_;
  Handler monitorTick_;
  RepeatingTimer watchdog_;
  RepeatingTimer ping_;
  RepeatingTimer monitor_;
  std::optional<Periods> periods_;
};

}  // namespace pelorin
