#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/enum_names.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/exit_profile.h"
#include "core/config/recovery_action.h"
#include "core/dispatch/generation.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/exit/exit_path_mtu.h"
#include "core/engine/scheduled_retry.h"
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

// The WireGuard back end of one run, from its launch until it ends: what a
// starting and a running exit share.
struct ExitRun {
  std::shared_ptr<ManagedProcess> process;  // the back end's process or kernel handle
  std::shared_ptr<WireGuardTunnel> tunnel;
  ScheduledRetry recovery;  // a recovery the watchdog scheduled while the tunnel runs
};

// The phases of the exit, each with only what it owns, in the order of
// SessionPhase. The exit never pauses: ExitPaused only keeps the order.
// Not running. The status it shows: the failure that stopped it, until the
// user acts; connecting while a start asked for follows in the same block
// (an enable shows it at once); else disconnected.
struct ExitIdle {
  std::optional<SessionFailure> failure;
  bool startAhead = false;
};

// The back end is launched; the tunnel's interface is known once found.
struct ExitStarting {
  ExitRun run;
  std::optional<std::string> utun;
  Progress progress = Progress::connecting;
};

// The tunnel is up on its interface; it is connected once a fresh
// handshake confirms it.
struct ExitRunning {
  ExitRun run;
  std::string utun;
  Progress progress = Progress::connecting;
  bool routesActive = true;  // the halves into the tunnel are installed
};

struct ExitWaitingRetry {
  ScheduledRetry retry;
  Progress progress = Progress::connecting;
};

struct ExitWaitingSecrets {
  Progress progress = Progress::connecting;
};

struct ExitPaused {};

using ExitPhase = std::variant<ExitIdle, ExitStarting, ExitRunning, ExitWaitingRetry,
                               ExitWaitingSecrets, ExitPaused>;

// The SessionPhase a phase value stands for.
inline SessionPhase phaseOf(const ExitPhase& phase) {
  return static_cast<SessionPhase>(phase.index());
}

// The status an exit in `phase` shows: the one place it comes from. An idle
// exit shows its failure, its start ahead or disconnected; one under way its
// progress. The exit never pauses.
ConnectionStatus statusOf(const ExitPhase& phase);

static_assert(std::variant_size_v<ExitPhase> == enumCount<SessionPhase>);
static_assert(
    std::is_same_v<
        std::variant_alternative_t<static_cast<std::size_t>(SessionPhase::running), ExitPhase>,
        ExitRunning>);

// What the engine knows of the one exit (WireGuard) connection: its status
// and its phase, which holds what only that phase owns (the back end and its
// tunnel, the scheduled retry), the masking relay, the server's address, the
// retry count, the texts shown, the DNS mode, the external address and the
// path MTU. At most one, the engine's `exit`; touched only on the engine's
// queue.
class ExitSession {
 public:
  // A new session of the exit: idle and disconnected, no DNS mode, no MTU,
  // no external address.
  explicit ExitSession(ExitProfile profile);

  ExitSession(ExitSession&&) noexcept = default;
  ExitSession& operator=(ExitSession&&) noexcept = default;
  ExitSession(const ExitSession&) = delete;
  ExitSession& operator=(const ExitSession&) = delete;

  // The one way into a phase: the phase comes with its own data, what the
  // session shows among them. A move the session's life cycle does not
  // allow (SessionMoves) stops a debug build.
  void enter(ExitPhase next);
  // Stays in its phase, now showing `next`: a move from the phase to itself,
  // checked as any other. An idle session shows only connecting, as a start
  // that follows; a paused one shows only paused, so the move stops a debug
  // build.
  void enter(Progress next);

  // The status shown to the user, as its phase shows it (statusOf); it
  // changes only through `enter`.
  ConnectionStatus status() const { return statusOf(phase_); }

  // The phase and its data. The pointers are null in any other phase.
  SessionPhase phase() const { return phaseOf(phase_); }
  const ExitPhase& phaseData() const { return phase_; }
  ExitStarting* starting() { return std::get_if<ExitStarting>(&phase_); }
  ExitRunning* running() { return std::get_if<ExitRunning>(&phase_); }
  const ExitRunning* running() const { return std::get_if<ExitRunning>(&phase_); }
  ExitWaitingRetry* waitingRetry() { return std::get_if<ExitWaitingRetry>(&phase_); }
  // The back end's run, while starting or running.
  ExitRun* run();
  const ExitRun* run() const;
  // The scheduled retry: the wait's, or a recovery scheduled while the tunnel runs.
  ScheduledRetry* scheduledRetry();
  const ScheduledRetry* scheduledRetry() const;

  // What the phase data holds, under the names of the session's record;
  // each is empty (false) in a phase that does not own it. The process and
  // the tunnel belong to the run; the interface to a start once it is found
  // and to a running exit; the routes to a running exit; the retry's time
  // and action to the scheduled retry.
  std::shared_ptr<ManagedProcess> process() const;
  std::shared_ptr<WireGuardTunnel> tunnel() const;
  std::optional<std::string> utun() const;
  bool routesActive() const;
  std::optional<TimePoint> retryAt() const;
  std::optional<RecoveryAction> pendingAction() const;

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
  Generation generation;
  std::optional<IPv4Address> endpoint;  // the server, target of the /32 bypass route
  std::shared_ptr<MaskRelaying> mask;   // while masking is on
  std::optional<TimePoint> startedAt;
  bool systemApplied = false;  // the system settings kept while the exit is up are applied
  std::optional<TimePoint> lastHandshake;
  UptimeTracker uptime;
  std::int64_t attempts = 0;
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

 private:
  ExitPhase phase_;  // idle at first
};

}  // namespace pelorin
