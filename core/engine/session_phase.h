#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/base/enum_names.h"
#include "core/status/connection_status.h"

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

// Why an idle session stays down until the user acts: the gateway refused
// the sign-in or its certificate, or another VPN holds the routes the
// session needs. No retry starts such a session again.
enum class SessionFailure : std::uint8_t {
  authFailed,
  foreignVPNConflict,
  certificateUntrusted,
};

// What a session under way (starting, running or waiting) shows: its first
// attempt connects, a confirmed tunnel is connected, and an attempt after a
// connection it lost reconnects.
enum class Progress : std::uint8_t {
  connecting,
  connected,
  reconnecting,
};

// The status each shows, under the status's own name.
constexpr ConnectionStatus statusOf(SessionFailure failure) {
  switch (failure) {
    case SessionFailure::authFailed:
      return ConnectionStatus::authFailed;
    case SessionFailure::foreignVPNConflict:
      return ConnectionStatus::foreignVPNConflict;
    case SessionFailure::certificateUntrusted:
      return ConnectionStatus::certificateUntrusted;
  }
  return ConnectionStatus::authFailed;
}

constexpr ConnectionStatus statusOf(Progress progress) {
  switch (progress) {
    case Progress::connecting:
      return ConnectionStatus::connecting;
    case Progress::connected:
      return ConnectionStatus::connected;
    case Progress::reconnecting:
      return ConnectionStatus::reconnecting;
  }
  return ConnectionStatus::connecting;
}

// The status an idle session shows: the failure that stopped it, else
// connecting while a start follows, else disconnected.
constexpr ConnectionStatus idleStatus(const std::optional<SessionFailure>& failure,
                                      bool startAhead) {
  if (failure) return statusOf(*failure);
  return startAhead ? ConnectionStatus::connecting : ConnectionStatus::disconnected;
}

// The status a session in `phase` (either kind's variant) shows: an idle
// phase its failure, its start ahead or disconnected; a phase under way its
// progress; a pause paused. The one place a session's status comes from.
template <typename Phase>
ConnectionStatus statusOfPhase(const Phase& phase) {
  return std::visit(
      [](const auto& data) {
        if constexpr (requires { data.failure; }) {
          return idleStatus(data.failure, data.startAhead);
        } else if constexpr (requires { data.progress; }) {
          return statusOf(data.progress);
        } else {
          return ConnectionStatus::paused;
        }
      },
      phase);
}

// What a new attempt shows after a session showed `shown`: one that was
// reconnecting goes on reconnecting, any other connects.
constexpr Progress progressOfStart(ConnectionStatus shown) {
  return shown == ConnectionStatus::reconnecting ? Progress::reconnecting : Progress::connecting;
}

// What a session shows once the connection it showed as `shown` is lost:
// a connected one reconnects, one still under way shows what it showed.
constexpr Progress progressAfterLoss(ConnectionStatus shown) {
  return shown == ConnectionStatus::connected || shown == ConnectionStatus::reconnecting
             ? Progress::reconnecting
             : Progress::connecting;
}

}  // namespace pelorin
