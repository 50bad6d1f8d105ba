#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/enum_names.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/exit_profile.h"
#include "core/config/recovery_action.h"
#include "core/dispatch/generation.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/exit/exit_path_mtu.h"
#include "core/engine/session_phase.h"
#include "core/net/ipv4_address.h"
#include "core/platform/mask_relaying.h"
#include "core/platform/process_launching.h"
#include "core/platform/wireguard_driving.h"
#include "core/protocol/exit_dns_mode.h"
#include "core/status/connection_status.h"
#include "core/status/uptime_tracker.h"

namespace pelorin {

// The address the exit's tunnel interface gets: the profile's tunnel
// address as "a.b.c.d" (prefix 32) or "a.b.c.d/n".
struct ExitTunnelAddress {
  IPv4Address address;
  std::int64_t prefix = 32;

  // None when the text (trimmed) is neither form: the exit then has no
  // address to use, and no made-up one is put in its place.
  static std::optional<ExitTunnelAddress> parse(std::string_view text);

  friend bool operator==(const ExitTunnelAddress&, const ExitTunnelAddress&) = default;
};

// What the engine knows of the one exit (WireGuard) connection: phase and
// status, the tunnel and its masking relay, the server's address, the retry
// state, the texts shown, the DNS mode, the external address and the path
// MTU. At most one, the engine's `exit`; touched only on the engine's queue.
class ExitSession {
 public:
  // A new session of the exit: idle and disconnected, no DNS mode, no MTU,
  // no external address.
  explicit ExitSession(ExitProfile profile);

  ExitSession(ExitSession&&) noexcept = default;
  ExitSession& operator=(ExitSession&&) noexcept = default;
  ExitSession(const ExitSession&) = delete;
  ExitSession& operator=(const ExitSession&) = delete;

  // The one way into a phase and a status: the other stays as it is. A
  // move the session's life cycle does not allow (SessionMoves) stops a
  // debug build.
  void enter(SessionPhase next, ConnectionStatus nextStatus);
  void enter(SessionPhase next);
  void enter(ConnectionStatus nextStatus);

  // Cancels the scheduled retry, if any, and forgets its task, time and
  // recovery action. Phase and attempts stay as they are.
  void cancelRetry();

  // The profile's DNS servers as dotted addresses joined with ", ".
  std::string dnsServersText() const;

  // Reads the peer's last handshake from the tunnel: a peer list sets it to
  // its first peer's (none for no peer); a tunnel that does not answer
  // leaves it as it was. Nothing without an interface name or a tunnel.
  void refreshLastHandshake();

  UUID id;
  ExitProfile profile;  // as last applied
  ConnectionStatus status = ConnectionStatus::disconnected;
  SessionPhase phase = SessionPhase::idle;
  Generation generation;
  std::shared_ptr<ManagedProcess> process;  // the WireGuard back end's process or kernel handle
  std::shared_ptr<WireGuardTunnel> tunnel;
  std::optional<std::string> utun;      // the tunnel interface's name
  std::optional<IPv4Address> endpoint;  // the server, target of the /32 bypass route
  std::shared_ptr<MaskRelaying> mask;   // while masking is on
  std::optional<TimePoint> startedAt;
  bool routesActive = false;   // the halves into the tunnel are installed
  bool systemApplied = false;  // the system settings kept while the exit is up are applied
  std::optional<TimePoint> lastHandshake;
  UptimeTracker uptime;
  std::int64_t attempts = 0;
  std::optional<TimePoint> retryAt;
  std::optional<CancellableWork> retryWork;
  std::optional<RecoveryAction> pendingAction;
  bool pendingHardRestart = false;
  std::optional<std::string> detail;
  std::vector<std::string> warnings;
  std::optional<IPv4Address> externalIPv4;
  std::optional<TimePoint> externalCheckedAt;
  bool externalInFlight = false;
  bool staleRemote = false;
  std::optional<ExitDNSMode> dnsMode;
  std::optional<std::string> dnsWarning;
  std::optional<std::string> scopingWarning;
  std::int64_t upstreamDNSFailures = 0;
  bool dnsCheckInFlight = false;
  std::optional<std::int64_t> mtu;
  std::optional<PathMTU> pathMTU;
  bool mtuInsideOnly = false;
  std::optional<IPv4Address> mtuTarget;
  std::optional<TimePoint> mtuCheckedAt;
  bool mtuInFlight = false;
  std::optional<std::int64_t> mtuAnnounced;
};

}  // namespace pelorin
