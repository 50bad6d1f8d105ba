#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/profile_kind.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"
#include "core/protocol/domain_status.h"
#include "core/protocol/exit_dns_mode.h"
#include "core/protocol/ping_state.h"
#include "core/status/connection_status.h"

namespace pelorin {

// One connection's state inside an engine snapshot. A connection the daemon
// runs no session for keeps every default: off or on, "disconnected", no
// attempts, hidden ping, nothing optional.
//
// JSON: the field names as keys. "id", "kind", "enabled", "status", "ping",
// "attempts", "warnings" and "domains" are required; every other key is
// written only when it has a value ("awaitingTraffic" only when true) and
// reads as absent when missing or null.
struct SessionSnapshot {
  UUID id;
  ProfileKind kind = ProfileKind::internal;
  bool enabled = false;
  ConnectionStatus status = ConnectionStatus::disconnected;
  std::optional<TimePoint> connectedSince;  // only while connected
  PingState ping;                           // internal, only while connected
  std::int64_t attempts = 0;                // the session's retry counter
  std::optional<TimePoint> nextAttempt;
  std::optional<std::string> interface;      // ppp or WireGuard interface
  std::optional<IPv4Address> tunnelAddress;  // this computer's address in the tunnel
  std::optional<IPv4Address> gateway;        // the pinged address (internal, connected)
  std::optional<IPv4Address> serverAddress;  // the gateway's or exit endpoint's address
  std::optional<IPv4Address> dnsServer;      // internal: the effective DNS server
  std::optional<std::string> detail;
  std::vector<std::string> warnings;
  std::vector<DomainStatus> domains;  // internal: one per valid domain of the profile
  std::optional<std::string> certificateSHA256;
  std::optional<std::string> certificateSubject;
  std::optional<std::string> certificateIssuer;
  std::optional<IPv4Address> externalIPv4;  // exit, connected: the address seen outside
  std::optional<TimePoint> lastHandshake;   // exit
  std::optional<ExitDNSMode> exitDNS;       // exit
  std::optional<std::string> silenceNote;   // internal, connected, gateway silent
  std::optional<GatewayPause> pause;        // internal, paused
  std::optional<TimePoint> kickedAt;        // internal: closed soon after login
  bool awaitingTraffic = false;             // internal: waiting for the gateway's first traffic

  JSONValue toJSON(JSONDates dates) const;
  static SessionSnapshot fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const;
  friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

}  // namespace pelorin
