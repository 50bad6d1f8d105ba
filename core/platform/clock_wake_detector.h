#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/time_point.h"
#include "core/platform/power_network_events.h"
#include "core/platform/stand_in_service.h"

namespace pelorin {

// The two clock readings of the previous poll; both absent at creation.
struct SleepDetector {
  std::optional<TimePoint> lastWall;
  std::optional<double> lastUptime;

  // The wake test: the wall clock runs on while the computer sleeps and the
  // uptime clock does not, so their drift since the previous poll is the
  // time spent asleep. Stores the new readings; true when the drift is more
  // than 10 seconds. The first poll only stores its readings.
  bool check(TimePoint wall, double uptime);

  static constexpr double kWakeDriftSeconds = 10;
};

// The core's power and network events: it never calls a handler and finds
// wakes by polling two clocks. The Linux events hold one for their wake
// test; given as the engine's events on its own it is a stand-in, since no
// network change is ever reported.
class ClockWakeDetector final : public PowerNetworkEvents, public StandInService {
 public:
  using WallClock = std::function<TimePoint()>;
  using UptimeClock = std::function<double()>;

  explicit ClockWakeDetector(WallClock wall = defaultWall, UptimeClock uptime = defaultUptime);

  // The current date and time.
  static TimePoint defaultWall();
  // Seconds of a clock that stands still while the computer sleeps.
  static double defaultUptime();

  void start(Handler onPowerEvent, Handler onNetworkChange) override;
  bool checkWake() override;
  // "компьютер проснулся".
  std::string wakeText() override;
  void stop() override;
  // "изменения сети здесь не отслеживаются".
  std::string standInText() const override;

 private:
  const WallClock wall_;
  const UptimeClock uptime_;
  std::mutex
      lock_;  // the detector is polled from the engine's queue; the lock keeps stray callers safe
  SleepDetector detector_;
};

}  // namespace pelorin
