#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/civil_time.h"
#include "core/base/enum_names.h"
#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/profile_kind.h"
#include "core/protocol/session_snapshot.h"
#include "core/status/connection_status.h"

namespace pelorin {

// The colour class of a connection row. Text and JSON: the case name.
enum class StatusTone : std::uint8_t { idle, progress, good, failure };

template <>
struct EnumNames<StatusTone> {
  static constexpr std::array<std::string_view, 4> names{"idle", "progress", "good", "failure"};
};

// One connection as the connection list and the tray menu show it.
struct ConnectionRow {
  UUID id;
  ProfileKind kind = ProfileKind::internal;
  std::string title;
  std::optional<std::string> flag;  // an exit's country flag
  bool isOn = false;                // switched on in the daemon
  ConnectionStatus status = ConnectionStatus::disconnected;
  std::string statusText;
  std::optional<std::string> metrics;  // short facts joined by " · "
  std::optional<std::string> note;     // a longer explanation
  bool gatewaySilent = false;          // connected, but the gateway sends nothing

  // The row of one connection from its session in the daemon's snapshot
  // (none before the daemon knows it), at `now`. The ping is shown only with
  // `showPing`; a pause's end is read in `zone`. Texts are in the current
  // language.
  static ConnectionRow make(const UUID& id, ProfileKind kind, std::string title,
                            std::optional<std::string> flag, const SessionSnapshot* session,
                            TimePoint now, bool showPing, const TimeZone& zone = TimeZone::local());

  // Progress while the gateway is silent; otherwise by status: idle when off
  // or paused, progress while connecting, good when connected, failure when
  // the user must act.
  StatusTone tone() const;

  void hashInto(Hasher& hasher) const;
  friend bool operator==(const ConnectionRow&, const ConnectionRow&) = default;
};

}  // namespace pelorin
