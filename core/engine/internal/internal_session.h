#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/internal_profile.h"
#include "core/config/recovery_action.h"
#include "core/dispatch/generation.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/domain_resolution.h"
#include "core/engine/internal/internal_session_phases.h"
#include "core/engine/session_phase.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"
#include "core/platform/forti_output.h"
#include "core/platform/interface_traffic.h"
#include "core/platform/process_launching.h"
#include "core/protocol/ping_state.h"
#include "core/routing/route_plan.h"
#include "core/status/connection_status.h"
#include "core/status/uptime_tracker.h"

namespace pelorin {

// What the engine knows of one internal (FortiGate) connection between two
// events: its status and its phase, which holds what only that phase owns
// (the openfortivpn child and its tunnel, the scheduled retry, the pause),
// the addresses it was opened with, its retry count, the texts shown to the
// user, its probes and the resolutions of its domains. One per internal
// profile the engine works on, kept in the engine's `internals` under the
// profile id; touched only on the engine's queue.
class InternalSession {
 public:
  // A new session of the profile: idle and disconnected, no attempts yet,
  // first login ahead.
  explicit InternalSession(InternalProfile profile);

  InternalSession(InternalSession&&) noexcept = default;
  InternalSession& operator=(InternalSession&&) noexcept = default;
  InternalSession(const InternalSession&) = delete;
  InternalSession& operator=(const InternalSession&) = delete;

  // The one way into a phase: the phase comes with its own data, what the
  // session shows among them. A move the session's life cycle does not
  // allow (SessionMoves) stops a debug build.
  void enter(InternalPhase next);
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
  const InternalPhase& phaseData() const { return phase_; }
  InternalStarting* starting() { return std::get_if<InternalStarting>(&phase_); }
  InternalRunning* running() { return std::get_if<InternalRunning>(&phase_); }
  const InternalRunning* running() const { return std::get_if<InternalRunning>(&phase_); }
  InternalWaitingRetry* waitingRetry() { return std::get_if<InternalWaitingRetry>(&phase_); }
  InternalPaused* paused() { return std::get_if<InternalPaused>(&phase_); }
  const InternalPaused* paused() const { return std::get_if<InternalPaused>(&phase_); }
  // The child's run, while starting or running.
  FortiRun* run();
  const FortiRun* run() const;
  // The scheduled retry: the wait's, or a recovery scheduled while the child runs.
  ScheduledRetry* scheduledRetry();
  const ScheduledRetry* scheduledRetry() const;

  // What the phase data holds, under the names of the session's record;
  // each is empty (false) in a phase that does not own it. The process, its
  // output parser and tunnelReady belong to the run; the tunnel interface to
  // a start once openfortivpn names it and to a running session; the routes,
  // the connection time and the traffic baseline to a running session; the
  // retry's time and action to the scheduled retry.
  std::shared_ptr<ManagedProcess> process() const;
  FortiOutputParsing* outputParser() const;
  std::optional<std::string> tunnelInterface() const;
  bool tunnelReady() const;
  bool routesActive() const { return running() != nullptr; }
  std::optional<TimePoint> connectedAt() const;
  std::optional<InterfaceTraffic> trafficBaseline() const;
  std::optional<TimePoint> retryAt() const;
  std::optional<RecoveryAction> pendingAction() const;

  // Cancels the scheduled retry, if any, and forgets its task, time and
  // recovery action. Phase and attempts stay as they are.
  void cancelRetry();

  // The addresses of the profile's valid domains, domain by domain in the
  // profile's order, sorted within each domain, each listed once; a domain
  // not yet resolved adds nothing. Expiry times are not looked at.
  std::vector<IPv4Address> resolvedDomainAddresses() const;

  // Forgets what one attempt learnt (gateway addresses, errors, certificate,
  // counters, probes) before the next one. A session still starting or
  // running (its child has ended) goes idle: its tunnel goes with the run.
  void resetAttempt();

  // The DNS server the session uses: the profile's `dnsServer` (trimmed of
  // spaces and tabs) when it is an address, else the gateway's first
  // announced server, else none.
  std::optional<IPv4Address> effectiveDNSServer() const;

  UUID id;
  InternalProfile profile;  // as last applied
  // Raised by every (re)start; background results of an older run are dropped.
  Generation generation;
  std::optional<IPv4Address> serverAddress;  // the gateway, target of the /32 bypass route
  std::optional<IPv4Address> localAddress;   // the physical address the session was opened from
  std::optional<std::string> physicalInterface;
  std::optional<FortiAddresses> gatewayAddresses;
  std::optional<TimePoint> startedAt;
  std::optional<IPv4Address> resolverDNS;  // the server the domains are resolved through
  UptimeTracker uptime;
  std::int64_t attempts = 0;  // retries scheduled so far; indexes the Backoff table
  bool pendingHardRestart = false;
  std::optional<std::string> detail;
  // Why the attempt before the awaited retry failed: shown, marked as the
  // previous attempt's, while the retry runs.
  std::optional<std::string> retryReason;
  std::optional<std::string> dnsWarning;
  std::vector<std::string> warnings;
  std::map<DomainName, DomainResolution> domains;
  PingState ping = PingState::hidden();
  bool pingInFlight = false;
  bool tcpProbeInFlight = false;
  std::optional<bool> tcpProbeResult;  // judged by the next check pass
  std::optional<std::string> lastError;
  std::optional<std::string> lastErrorHint;
  std::optional<FortiConnectionLoss> connectionLoss;
  std::optional<FortiCertificate> certificate;
  bool verifyTraffic = false;
  bool trafficSeen = false;
  bool gatewaySilent = false;
  std::int64_t silentRestarts = 0;
  bool staleRemote = false;  // runs a profile a staged configuration has since changed
  std::optional<std::string> exitWaitNote;
  std::int64_t kicks = 0;
  std::optional<TimePoint> kickedAt;
  bool firstLogin = true;

 private:
  InternalPhase phase_;  // idle at first
};

// What the route planner needs of the session: the gateway while a run is
// under way (starting, running or waiting for its retry), and the tunnel's
// networks, DNS server and domain addresses while its routes are active.
InternalRouteInput internalRouteInput(const InternalSession& session, const std::string& name);

// The address the gateway ping and the TCP probe aim at: the profile's TCP
// probe address when it reads as IPv4, else its first network's address for
// a /32 and the address after it otherwise; none without a network.
std::optional<IPv4Address> probeTarget(const InternalProfile& profile);

}  // namespace pelorin
