/*
 * Holds one set of repeating timers together with the clamped periods they were made from. start
 * fills both and cancel clears both, so periods_ also tells whether anything runs.
 */
#include "core/engine/watchdog/engine_timers.h"

namespace pelorin {

EngineTimers::EngineTimers(std::shared_ptr<WorkQueue> queue, Handler tick, Handler pingTick,
                           Handler monitorTick)
    : queue_(std::move(queue)),
      tick_(std::move(tick)),
      pingTick_(std::move(pingTick)),
      monitorTick_(std::move(monitorTick)) {}

EngineTimers::Periods EngineTimers::periods(const WatchdogSettings& settings) {
  WatchdogSettings clamped = settings.clamped();
  return {clamped.periodSeconds, clamped.pingPeriodSeconds};
}

void EngineTimers::start(const WatchdogSettings& settings) {
  cancel();
  Periods chosen = periods(settings);
  periods_ = chosen;
  auto watchdogPeriod = Seconds(static_cast<double>(chosen.first));
  watchdog_ = queue_->repeating(watchdogPeriod, watchdogPeriod, tick_);
  // This timer's first delay differs from its period: with a 5 s period it fires at 1, 6 and 11 s.
  ping_ = queue_->repeating(Seconds(kFirstPingSeconds), Seconds(static_cast<double>(chosen.second)),
                            pingTick_);
  monitor_ = queue_->repeating(Seconds(kMonitorSeconds), Seconds(kMonitorSeconds), monitorTick_);
}

void EngineTimers::update(const WatchdogSettings& settings, bool wanted) {
  if (!wanted) {
    cancel();
    return;
  }
  // The clamped pairs are compared, not the raw settings: 2 s and 4 s both clamp to 5 s and leave
  // the timers alone.
  if (!periods_ || *periods_ != periods(settings)) start(settings);
}

void EngineTimers::cancel() {
  watchdog_.cancel();
  ping_.cancel();
  monitor_.cancel();
  periods_.reset();
}

}  // namespace pelorin
