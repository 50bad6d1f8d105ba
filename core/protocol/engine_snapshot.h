#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/platform/physical_network.h"
#include "core/protocol/check_log_state.h"
#include "core/protocol/domain_status.h"
#include "core/protocol/session_snapshot.h"

namespace pelorin {

// Everything a client may know of the daemon's connections, as one value the
// engine publishes after every change and every `snapshot` request returns
// unchanged.
//
// Another user's connections, as the service shows them to a user who is
// not their owner: in use (a connection of theirs is on), or idle (all are
// off, so the asker's own configuration takes the service over).
enum class OtherUserUse : std::uint8_t { idle, active };

// JSON: the field names as keys; "physical" and "proxyWarning" only when
// present, "checkLog" only when it holds an entry (a snapshot without it
// reads as an empty check log), "otherUser" ("idle" or "active") only when
// present, every other key required.
struct EngineSnapshot {
  TimePoint generatedAt;
  std::string helperVersion;
  // The internal profiles in configuration order, then the exits.
  std::vector<SessionSnapshot> sessions;
  // One per valid domain of the configuration's direct list, in list order.
  std::vector<DomainStatus> directDomains;
  std::optional<PhysicalNetwork> physical;
  // Routes of other VPNs that take all traffic: "label → interface".
  std::vector<std::string> foreignFullTunnel;
  std::optional<std::string> proxyWarning;  // never set on Linux
  // Connections without a usable password or private key: internal
  // profiles first, then exits, each in configuration order.
  std::vector<UUID> missingSecrets;
  std::string configurationDigest;
  // Connections still running on settings a staged configuration replaced,
  // ascending by their text.
  std::vector<UUID> staleProfiles;
  // The watchdog's last written result of each check, keyed by the
  // connection's id, "|" and the check's name ("<UUID>|process").
  std::map<std::string, CheckLogState> checkLog;
  // Set when the service holds the connections of a user other than the
  // asker: the snapshot then names none of them (no sessions, domains,
  // secrets, check log or digest), only the service and the network.
  std::optional<OtherUserUse> otherUser;

  // The first session with this id, or none.
  const SessionSnapshot* session(const UUID& id) const;
  // How many sessions are "connected" (reconnecting and paused ones are not).
  std::int64_t connectedCount() const;

  JSONValue toJSON(JSONDates dates) const;
  static EngineSnapshot fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const;
  friend bool operator==(const EngineSnapshot&, const EngineSnapshot&) = default;
};

}  // namespace pelorin
