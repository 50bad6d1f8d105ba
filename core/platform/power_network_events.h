#pragma once

#include <functional>
#include <string>

namespace pelorin {

// How the platform tells the engine that the computer woke from sleep or
// that the network configuration changed. The engine polls `checkWake` on
// every physical-network pass; a platform may also call the power handler
// (the Linux one never does and leaves wakes to `checkWake`).
class PowerNetworkEvents {
 public:
  using Handler = std::function<void()>;

  virtual ~PowerNetworkEvents() = default;

  // Begins delivering events: `onPowerEvent` after a wake, `onNetworkChange`
  // when the network configuration changed. Either may be called on a
  // thread of the platform's own.
  virtual void start(Handler onPowerEvent, Handler onNetworkChange) = 0;
  // Whether the computer slept since the previous poll.
  virtual bool checkWake() = 0;
  // The localised text that describes a detected wake (the result of the
  // wake record in the watchdog log).
  virtual std::string wakeText() = 0;
  // Stops delivering events.
  virtual void stop() = 0;
};

}  // namespace pelorin
