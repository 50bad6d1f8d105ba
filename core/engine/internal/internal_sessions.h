#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/config/gateway_pause.h"
#include "core/config/recovery_action.h"
#include "core/dispatch/generation.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/check_log.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state.h"
#include "core/engine/internal/internal_session.h"
#include "core/engine/internal/internal_session_host.h"
#include "core/engine/system_changes.h"
#include "core/engine/tracked_processes.h"
#include "core/log/log_center.h"
#include "core/platform/network_probing.h"
#include "core/platform/routing_table.h"
#include "core/protocol/helper_response.h"
#include "core/protocol/session_snapshot.h"

namespace pelorin {

// Whether the route purpose is one of the profile's own (its gateway
// bypass, networks, DNS server, domain addresses and blackholes).
bool purposeBelongsTo(const RoutePurpose& purpose, const UUID& id);

// The inputs of one check pass over an internal session, from the tick.
struct InternalCheckInputs {
  const RoutingTable* table = nullptr;
  std::vector<PlannedRoute> repaired;
  std::vector<std::pair<PlannedRoute, std::string>> failed;
  std::vector<SplitDNSEntry> rewrittenEntries;
  std::vector<std::string> foreignLocations;
  // The profile's domain addresses before this tick's refresh; none when
  // the refresh did not run for the session.
  std::optional<std::vector<IPv4Address>> previousAddresses;
  std::optional<bool> probeResult;
  // The failed routes whose destination another route holds.
  std::vector<RouteSpec> occupied;
  // The tunnel interfaces' addresses the pass read before it checked; an
  // interface not in it is read when a check asks.
  const InterfaceAddressReadings* addresses = nullptr;
};

// What the packet counters say of a connected tunnel: nothing yet, packets
// from the gateway, or a gateway that takes packets and sends none back.
enum class TrafficVerdict : std::uint8_t { none, traffic, silent };

// The tunnelTraffic check's rule over the counters at connect and now.
TrafficVerdict trafficVerdict(const std::optional<InterfaceTraffic>& baseline,
                              const std::optional<InterfaceTraffic>& counters, double elapsed);

// The engine's internal (openfortivpn) sessions: starting them, reading
// their output, the tunnel coming up, retries and recoveries, stops and
// restarts, gateway pauses of one-session-per-login gateways, the gateway
// ping and the periodic checks. One object per engine, reached only on the
// engine's queue; work that leaves the queue (output lines, process ends,
// delayed retries, pings, probes) holds this object weakly and carries the
// session's generation, so late work of a replaced run does nothing. The
// entries below are grouped by the file that holds them, one a phase.
class InternalSessions : public std::enable_shared_from_this<InternalSessions> {
 public:
  // The sessions read and write the engine's shared `state`, ask the
  // engine's `changes` for routes, DNS, proxy and publish, and reach the
  // rest of the engine through `host`; all three outlive this object.
  static std::shared_ptr<InternalSessions> make(InternalSessionHost& host, EngineState& state,
                                                SystemChanges& changes,
                                                EngineEnvironment environment,
                                                std::shared_ptr<LogCenter> logs,
                                                std::shared_ptr<WorkQueue> queue,
                                                TrackedProcesses& tracked, CheckLog& checkLog);

  InternalSessions(const InternalSessions&) = delete;
  InternalSessions& operator=(const InternalSessions&) = delete;

  // --- The sessions (internal_sessions.cpp) -------------------------------
  InternalSession* find(const UUID& id);
  // The profile's session, made (idle, disconnected) when there is none.
  InternalSession& ensure(const InternalProfile& profile);
  void erase(const UUID& id);
  std::map<UUID, InternalSession>& all() { return sessions_; }
  // The sessions of enabled profiles, in the configuration's profile order.
  std::vector<InternalSession*> enabledSessions();
  void forgetExitedProcesses();
  // The internal fields of the session's snapshot that the sessions own.
  void fillSnapshot(const InternalSession& session, SessionSnapshot& snapshot) const;

  // --- Start (internal_session_start.cpp; the only way a session starts) ---
  // A new attempt, shown as `progressOfStart` of the session's status.
  void startInternal(InternalSession& session);
  // A new attempt that shows `progress` whatever it waits for or starts.
  void startInternal(InternalSession& session, Progress progress);
  void rejectInternalConfiguration(InternalSession& session, const std::string& problem,
                                   Progress progress);
  // A start that failed waits for its retry showing `progress`, or goes idle.
  void failInternalStart(InternalSession& session, const std::string& reason, Progress progress);
  void waitInternalForExit(InternalSession& session);
  // Output and events.
  void handleInternalOutput(const UUID& id, const GenerationTicket& ticket,
                            const std::string& line);
  void handleFortiEvent(InternalSession& session, const FortiLogEvent& event);
  // Certificate and sign-in.
  void rejectGatewayCertificate(InternalSession& session, const FortiCertificate& certificate);
  void rejectInternalLogin(InternalSession& session, const std::optional<std::string>& reason);
  // Tunnel up.
  void internalTunnelReported(InternalSession& session);
  void internalTunnelUp(const UUID& id, const GenerationTicket& ticket);
  std::int64_t installedRouteCount(const UUID& id) const;

  // --- Running: ping, stop, restart, recovery (internal_session_running.cpp) ---
  void pingTick();
  void startGatewayPing(InternalSession& session);
  // Stops the child and goes idle, with `failure` when one stopped it.
  void haltInternal(InternalSession& session, std::optional<SessionFailure> failure = std::nullopt);
  void stopInternal(InternalSession& session);
  // A restart that shows `progressAfterLoss` of the session's status.
  void restartInternal(InternalSession& session);
  // A restart that shows `progress` (connecting when the engine restarts it
  // for a new configuration, password or enable).
  void restartInternal(InternalSession& session, Progress progress);
  // Runs the recovery (the requested one, else the watchdog's) and answers
  // its text for the caller's record.
  std::string chooseInternalRecovery(InternalSession& session,
                                     std::optional<RecoveryAction> requested);
  void performInternalRecovery(InternalSession& session, RecoveryAction action);
  // Hard-restarts the sessions opened from another address or interface.
  void restartMovedInternals();

  // --- Process end and retry (internal_session_retry.cpp) --------------------
  void handleInternalExit(const UUID& id, const GenerationTicket& ticket, std::int32_t status);
  // The delay chosen (unscaled): the back-off at the attempts made, at least
  // `minimum`.
  // `minimum`. The wait shows `progress`.
  double scheduleInternalRetry(InternalSession& session, double minimum, Progress progress);
  // Why the process ended: the log text and the detail text.
  std::pair<std::optional<std::string>, std::optional<std::string>> describeInternalLoss(
      const InternalSession& session) const;
  // Starts at once the sessions that wait for their retry.
  void startWaitingSessions();
  // The exit just connected: sessions whose gateway is reached through it and
  // that wait (for the exit or a retry) start at once.
  void startSessionsWaitingForExit();
  // After a wake the retry delays start again from the first step.
  void resetAttemptsAfterWake();

  // --- One session per login (internal_session_pause.cpp) --------------------
  // A retry it schedules shows `retryProgress`.
  void handleSessionKicked(InternalSession& session, std::int32_t status, bool firstLogin,
                           double secondsConnected, Progress retryProgress);
  // The `pause` request: a pause, or none to lift it.
  HelperResponse pause(const UUID& id, const std::optional<GatewayPause>& pause);
  void pauseGateway(const UUID& id, const GatewayPause& pause, const std::string& reason);
  void resumeGateway(const UUID& id, const std::string& reason);
  void enterGatewayPause(InternalSession& session, const GatewayPause& pause);
  void armPauseExpiry(InternalSession& session, const GatewayPause& pause);
  void clearGatewayPause(const UUID& id);
  void expireGatewayPauses();
  std::string pauseActionText(const GatewayPause& pause) const;
  // Holds the session in its stored gateway pause while that pause still
  // holds (a single-device profile, and the pause without an end or less
  // than its grace past it) and answers true; a pause that no longer holds
  // is cleared, and the answer false says the session is to start.
  bool holdStoredPause(InternalSession& session);

  // --- Periodic checks and route verdicts (internal_session_checks.cpp) -------
  struct RouteVerdict {
    std::optional<std::string> interface;
    std::optional<std::string> problem;
  };
  RouteVerdict verifyBypassRoute(IPv4Address address, const PhysicalNetwork& physical,
                                 const RoutingTable* table);
  RouteVerdict verifyGatewayRouteViaExit(const InternalSession& session, IPv4Address address,
                                         const PhysicalNetwork& physical,
                                         const RoutingTable* table);
  void reportInternalVPNConflict(InternalSession& session, CheckKind check,
                                 const std::string& problem);
  std::string gatewaySilenceNote(const InternalSession& session) const;
  // The tick's share before its route pass: refreshes the due domains of
  // every enabled session whose routes are active and whose dnsRefresh
  // check is on, and answers their addresses from before the refresh.
  std::map<UUID, std::vector<IPv4Address>> refreshDomainsForTick(
      const std::vector<InternalSession*>& sessions);
  // The tick's share after its route and split-DNS passes: one check pass
  // and one TCP probe start per session, in the order given (the list the
  // tick took at its start, even when a check restarts a session).
  void checkForTick(const std::vector<InternalSession*>& sessions, const RoutingTable& table,
                    const ReconcileReport& report,
                    const std::vector<SplitDNSEntry>& rewrittenEntries,
                    const std::vector<std::string>& foreignLocations,
                    const std::map<UUID, std::vector<IPv4Address>>& previous,
                    const InterfaceAddressReadings* addresses = nullptr);
  void checkInternalSession(InternalSession& session, const InternalCheckInputs& inputs);
  void startTCPProbe(InternalSession& session);
  // A check result through the check log.
  void logCheck(const UUID& id, CheckKind check, bool ok, const std::string& result,
                const std::string& action);
  void failInternalCheck(CheckKind check, const std::string& result,
                         std::optional<RecoveryAction> action, bool& recovering,
                         InternalSession& session);

 private:
  class CheckPass;  // one check pass over a session (internal_session_checks.cpp)

  InternalSessions(InternalSessionHost& host, EngineState& state, SystemChanges& changes,
                   EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
                   std::shared_ptr<WorkQueue> queue, TrackedProcesses& tracked, CheckLog& checkLog);

  // The session a late piece of work belongs to, while its run is current.
  InternalSession* current(const UUID& id, const GenerationTicket& ticket);
  void trackProcess(const std::shared_ptr<ManagedProcess>& process);
  void launch(InternalSession& session, const std::string& password, IPv4Address gateway);
  // Puts in and checks the route the gateway is reached by before the
  // launch; false when that ended the start.
  bool routeToGateway(InternalSession& session, IPv4Address gateway,
                      const PhysicalNetwork& physical);

  // --- Tunnel up (internal_session_start.cpp) ---------------------------------
  // What one tunnel's coming up carries from step to step.
  struct InternalTunnelUp {
    InternalSession& session;
    GenerationTicket ticket;
    // The interface openfortivpn named and its addresses, and the way the
    // gateway is reached.
    std::string interfaceName{};
    std::vector<IPv4Address> addresses{};
    std::string gatewayPath{};
  };
  // How a tunnel's coming up ends before the session is connected.
  struct InternalTunnelUpEnd {
    enum class Kind {
      lookAgain,    // the interface has no address yet: another look soon
      noAddress,    // it never got one (`reason` names it): a recovery
      foreignVPN,   // another VPN holds a route (`check` says which)
      tunnelLost,   // the tunnel went while its routes went in (`reason` says why)
      routeFailed,  // a route failed for its own reason (`reason`): a recovery
    };
    Kind kind;
    std::string reason{};
    CheckKind check = CheckKind::serverRoute;
  };
  using InternalTunnelUpStep =
      std::optional<InternalTunnelUpEnd> (InternalSessions::*)(InternalTunnelUp&);
  // The steps of `internalTunnelUp`, in its order; each answers the early
  // end, or none to go on.
  std::optional<InternalTunnelUpEnd> readTunnelAddresses(InternalTunnelUp& up);
  std::optional<InternalTunnelUpEnd> enterInternalRunning(InternalTunnelUp& up);
  std::optional<InternalTunnelUpEnd> checkGatewayPath(InternalTunnelUp& up);
  std::optional<InternalTunnelUpEnd> chooseInternalDNS(InternalTunnelUp& up);
  std::optional<InternalTunnelUpEnd> routeInternalTunnel(InternalTunnelUp& up);
  void connectInternal(InternalTunnelUp& up);
  // The one place an early end is handled.
  void endInternalTunnelUp(InternalTunnelUp& up, const InternalTunnelUpEnd& end);

  void internalRetryFired(const UUID& id, const GenerationTicket& ticket);
  void internalRecoveryFired(const UUID& id, const GenerationTicket& ticket, RecoveryAction action);
  void settleInternalAttempts(const UUID& id, const GenerationTicket& ticket);
  void gatewayPingAnswered(const UUID& id, const GenerationTicket& ticket,
                           std::optional<double> reply);
  void pauseExpiryFired(const UUID& id, const GatewayPause& pause);
  void scheduleKill(const std::shared_ptr<ManagedProcess>& process);
  // Routes, split DNS and proxy exceptions again, then a publish.
  void reapplyAll(bool forceProxy);

  // Texts and records.
  std::string named(std::string text) const;  // the client's process name for "openfortivpn"
  std::string profileName(const UUID& id) const;
  std::string checkTitle(CheckKind check) const;
  void connectionLog(const UUID& id, const std::string& text);
  void watchdog(const UUID& id, bool ok, const std::string& check, const std::string& result,
                const std::string& action);
  TimePoint now() const { return environment_.clock(); }

  InternalSessionHost& host_;
  EngineState& state_;
  SystemChanges& changes_;
  const EngineEnvironment environment_;
  const std::shared_ptr<LogCenter> logs_;
  const std::shared_ptr<WorkQueue> queue_;
  TrackedProcesses& tracked_;
  CheckLog& checkLog_;
  std::map<UUID, InternalSession> sessions_;
};

}  // namespace pelorin
