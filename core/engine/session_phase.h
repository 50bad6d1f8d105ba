#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/enum_names.h"

namespace pelorin {

// The engine's own state of one session. The periodic checks run only in
// starting, running and waitingRetry.
enum class SessionPhase : std::uint8_t {
  idle,            // not running: created, stopped, or its process ended
  starting,        // the child is launched and the tunnel is not up yet
  running,         // the tunnel is up and its routes are applied
  waitingRetry,    // a retry is scheduled (or an internal session waits for the exit)
  waitingSecrets,  // its password or keys are missing
  paused,          // held back by a gateway pause
};

template <>
struct EnumNames<SessionPhase> {
  static constexpr std::array<std::string_view, 6> names{
      "idle", "starting", "running", "waitingRetry", "waitingSecrets", "paused"};
};

}  // namespace pelorin
