/*
 * Finds a wake by comparing how far two clocks moved between polls. checkWake reads both through
 * the injected functions, then passes the readings to the detector under the lock. start drops its
 * handlers, so polling is the one way a wake shows up here.
 */
#include "core/platform/clock_wake_detector.h"

#include <time.h>

#include "core/text/l10n.h"

namespace pelorin {

bool SleepDetector::check(TimePoint wall, double uptime) {
  const bool remembered = lastWall && lastUptime;
  double drift = 0;
  if (remembered)
    drift = secondsSince1970(wall) - secondsSince1970(*lastWall) - (uptime - *lastUptime);
  // Stored even when a wake is found, so one sleep is reported once: steps of 603 s wall and 3 s
  // uptime drift by 600, the next 3 and 3 by 0.
  lastWall = wall;
  lastUptime = uptime;
  return remembered && drift > kWakeDriftSeconds;
}

ClockWakeDetector::ClockWakeDetector(WallClock wall, UptimeClock uptime)
    : wall_(std::move(wall)), uptime_(std::move(uptime)) {}

TimePoint ClockWakeDetector::defaultWall() {
  return now();
}

double ClockWakeDetector::defaultUptime() {
  // CLOCK_MONOTONIC does not advance while the system is suspended.
  timespec value{};
  ::clock_gettime(CLOCK_MONOTONIC, &value);
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_nsec) / 1e9;
}

void ClockWakeDetector::start(Handler, Handler) {}

bool ClockWakeDetector::checkWake() {
  const TimePoint wall = wall_();
  const double uptime = uptime_();
  std::lock_guard guard(lock_);
  return detector_.check(wall, uptime);
}

std::string ClockWakeDetector::wakeText() {
  return tr("компьютер проснулся");
}

void ClockWakeDetector::stop() {}

std::string ClockWakeDetector::standInText() const {
  return tr("изменения сети здесь не отслеживаются");
}

}  // namespace pelorin
