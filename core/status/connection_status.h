#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"

namespace pelorin {

// The state of one connection, internal or exit. In JSON and in texts a
// status is its case name ("authFailed"); letter case matters.
enum class ConnectionStatus : std::uint8_t {
  disconnected,
  connecting,
  connected,
  reconnecting,
  authFailed,
  foreignVPNConflict,
  certificateUntrusted,
  paused,
};

template <>
struct EnumNames<ConnectionStatus> {
  static constexpr std::array<std::string_view, 8> names{
      "disconnected",       "connecting",           "connected", "reconnecting", "authFailed",
      "foreignVPNConflict", "certificateUntrusted", "paused",
  };
};

namespace connection_status {

// The title shown to the user, in the current language.
std::string title(ConnectionStatus status);

// The states that need the user: a refused sign-in, a conflict with another
// VPN, an untrusted certificate.
constexpr bool isFailure(ConnectionStatus status) {
  return status == ConnectionStatus::authFailed || status == ConnectionStatus::foreignVPNConflict ||
         status == ConnectionStatus::certificateUntrusted;
}

// The eight states in declaration order.
constexpr std::array<ConnectionStatus, 8> allCases() {
  return pelorin::allCases<ConnectionStatus>();
}

// The state named exactly by `text`, or none.
std::optional<ConnectionStatus> fromText(std::string_view text);

// "authFailed" and so on.
std::string_view text(ConnectionStatus status);

}  // namespace connection_status
}  // namespace pelorin
