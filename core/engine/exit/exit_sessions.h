#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/exit_profile.h"
#include "core/config/recovery_action.h"
#include "core/dispatch/generation.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/check_log.h"
#include "core/engine/engine_environment.h"
#include "core/engine/exit/exit_path_mtu.h"
#include "core/engine/exit/exit_session.h"
#include "core/engine/exit/exit_session_checks.h"
#include "core/engine/exit/exit_session_host.h"
#include "core/engine/physical_network_change.h"
#include "core/engine/tracked_processes.h"
#include "core/log/log_center.h"
#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"
#include "core/platform/process_launching.h"

namespace pelorin {

// The engine's exit (WireGuard) session and what it keeps on the system:
// its start, the tunnel coming up, the wait for the handshake, supervision
// with retries and recoveries, stop and tear-down, the local DNS relay and
// the network settings that hold while it runs, the path MTU, its periodic
// checks, and the DNS restore and relay summary after it. One object per
// engine, reached only on the engine's queue; work that leaves the queue
// (output lines, the tunnel's end, delayed retries and polls, probes) holds
// this object weakly and carries the session's generation, so late work of
// a replaced run does nothing.
//
// The public operations are what the engine's requests, passes and checks
// ask of the exit; everything between them is the session's own steps.
class ExitSessions : public std::enable_shared_from_this<ExitSessions> {
 public:
  // The exit reads and writes the engine's shared `state` and asks the
  // engine's `changes` for routes, DNS, proxy and publish; its tunnel's
  // program goes into the engine's `tracked` children, which the ledger
  // names; its periodic checks reach the engine through `checkHost` and log
  // through `checkLog`; all five outlive this object.
  static std::shared_ptr<ExitSessions> make(ExitSessionHost& host, ExitCheckHost& checkHost,
                                            EngineState& state, SystemChanges& changes,
                                            EngineEnvironment environment,
                                            std::shared_ptr<LogCenter> logs,
                                            std::shared_ptr<WorkQueue> queue,
                                            TrackedProcesses& tracked, CheckLog& checkLog);

  ExitSessions(const ExitSessions&) = delete;
  ExitSessions& operator=(const ExitSessions&) = delete;

  // --- The session -------------------------------------------------------
  // The one exit session, when an exit is enabled; callers give its profile
  // and enable its id first.
  const std::shared_ptr<ExitSession>& current() const { return exit_; }
  // The profile's session (the one there is, or a new one after the other
  // exit stopped) with the profile taken in and its remote copy current;
  // `fresh` resets its counters and shows it connecting.
  ExitSession& prepare(const ExitProfile& profile, bool fresh);
  // Drops the session without stopping anything (the caller stopped it).
  void forget() { exit_.reset(); }

  // The exit's block put in at once, the moment an exit is switched on and
  // before anything else is done for it; every start begins with it too.
  void blockAtOnce();

  // The handlers' operations on the one session; nothing without one.
  // Starting a session whose process runs restarts it.
  void startExit();
  // Stops the exit session and drops it.
  void stopExit();
  void restartExit();
  // The engine's own restart (a new configuration or new keys): the exit
  // shows `progress` again, connecting.
  void restartExit(Progress progress);
  void applyExitSystemSettings();
  // Puts back the exit's system settings the system reverted.
  void reassertExitSystemSettings();

  // --- Life cycle (exit_start.cpp, exit_supervision.cpp) -----------------
  // A new attempt, shown as `progressOfStart` of the exit's status.
  void startExit(const std::shared_ptr<ExitSession>& session);
  // A new attempt that shows `progress` whatever it waits for or starts.
  void startExit(const std::shared_ptr<ExitSession>& session, Progress progress);
  // A restart that shows `progressAfterLoss` of the exit's status, or
  // `progress`.
  void restartExit(const std::shared_ptr<ExitSession>& session);
  void restartExit(const std::shared_ptr<ExitSession>& session, Progress progress);
  void stopExit(const std::shared_ptr<ExitSession>& session);
  // Takes in the rest of the physical network's reading (its DNS servers)
  // when an exit's start went on without it; false when none was pending.
  bool completePhysicalReading();
  // Takes the exit down for a foreign VPN that holds the whole internet.
  void reportExitVPNConflict(const std::shared_ptr<ExitSession>& session,
                             const std::string& reason);
  // The recovery the periodic checks ask for, as the watchdog setting
  // says; the text tells what was done or planned.
  std::string chooseExitRecovery(const std::shared_ptr<ExitSession>& session);

  // --- A running tunnel (exit_tunnel_up.cpp, exit_path_mtu_pass.cpp) -----
  void exitHandshakeConfirmed(const std::shared_ptr<ExitSession>& session);
  void checkExitExternalIPv4(const std::shared_ptr<ExitSession>& session, bool force);
  // The peer (and the masking relay) set anew on the new network.
  void exitPhysicalNetworkChanged(const std::shared_ptr<ExitSession>& session);
  void probeServerPathMTU(const std::shared_ptr<ExitSession>& session);
  // One pass of the exit's periodic checks over the session.
  void checkExitSession(ExitSession& session, const ExitCheckInputs& inputs);

  // --- DNS relay and system settings (exit_system_pass.cpp) --------------
  void stopDNSRelay();
  // The relay listens on the shared networks the exit serves now.
  void updateSharedDNS();
  // The same afresh (after the relay's restart).
  void reopenSharedDNS();
  void applyExitSystemSettings(const std::shared_ptr<ExitSession>& session);
  void reassertExitSystemSettings(const std::shared_ptr<ExitSession>& session);
  // Gives back the settings kept while the exit ran and the shared
  // networks' NAT; one log text per item given back.
  std::vector<std::string> removeExitSharingNAT();
  // Whether the exit's local DNS relay runs.
  bool& exitDNSRunning() { return exitDNSRunning_; }
  // What the running exit's DNS looks like to the network's classifier.
  std::optional<ExitDNSView> exitDNSView() const;

  // --- DNS restore retry and the relay's summary (exit_dns_summary.cpp) --
  // While the exit is off and something of its DNS is still in force, its
  // restore is tried again at most every 30 s, with a record each time.
  // Whether the exit's DNS or IPv6 settings are still to be given back while
  // no exit is on: the watchdog keeps running until they are.
  bool exitDNSRestoreDue() const;
  void retryExitDNSRestore();
  // The relay's pending events as one line (at most one each 10 s) and,
  // every 300 s, a record of new slow and failed queries.
  void logDNSSummary();

  // The exit text with the WireGuard driver's own names for "wireguard-go"
  // and "utun".
  std::string wireGuardInterfaceText(const std::string& text) const;

 private:
  ExitSessions(ExitSessionHost& host, ExitCheckHost& checkHost, EngineState& state,
               SystemChanges& changes, EngineEnvironment environment,
               std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue,
               TrackedProcesses& tracked, CheckLog& checkLog);

  // --- Start (exit_start.cpp) --------------------------------------------
  // What one start carries from step to step.
  struct ExitStart {
    std::shared_ptr<ExitSession> session;
    // The routing table read with the block, and the block's pass over it:
    // the foreign-VPN check, the block's pass and the server's route build
    // on them.
    RoutingTable table;
    ReconcileReport blocked;
    std::int64_t blockedPass = 0;
    // The server's address once it is known, and whether it is on the link.
    std::optional<IPv4Address> server;
    bool onLink = false;
    // What the attempt shows, waiting or starting.
    Progress progress = Progress::connecting;
  };
  // How a start ends before its tunnel is awaited.
  struct ExitStartEnd {
    enum class Kind {
      failed,          // retried, or given up while the process check is off
      foreignVPN,      // another VPN holds the internet: the exit does not go on
      waitingSecrets,  // the exit's key is not there yet
      tunnelAddress,   // a tunnel address that does not read
    };
    // What goes in before the end is told: nothing (the network could not be
    // read), the whole network's reading, or with it the relay and the
    // system settings, which stay while a retry is pending.
    enum class First { nothing, reading, settled };
    Kind kind;
    std::string reason;
    First first = First::settled;
  };
  using ExitStartStep = std::optional<ExitStartEnd> (ExitSessions::*)(ExitStart&);
  // The steps of `startExit`, in its order; each answers the start's early
  // end, or none to go on.
  void beginExitAttempt(ExitStart& start);
  std::optional<ExitStartEnd> refuseForeignFullTunnel(ExitStart& start);
  std::optional<ExitStartEnd> holdExitStart(ExitStart& start);
  std::optional<ExitStartEnd> readExitNetwork(ExitStart& start);
  std::optional<ExitStartEnd> needExitKey(ExitStart& start);
  std::optional<ExitStartEnd> needTunnelAddress(ExitStart& start);
  std::optional<ExitStartEnd> needPhysicalNetwork(ExitStart& start);
  std::optional<ExitStartEnd> resolveExitServer(ExitStart& start);
  std::optional<ExitStartEnd> needRouteToServer(ExitStart& start);
  std::optional<ExitStartEnd> startExitTunnel(ExitStart& start);
  std::optional<ExitStartEnd> routeExitServer(ExitStart& start);
  void awaitExitTunnel(ExitStart& start);
  // The one place an early end is handled.
  void endExitStart(ExitStart& start, const ExitStartEnd& end);
  void waitForExitKey(const std::shared_ptr<ExitSession>& session, Progress progress);
  // The exit's WireGuard tunnel, its handlers bound to the session's
  // current generation; throws WireGuardStartError.
  std::shared_ptr<WireGuardTunnel> launchExitTunnel(const std::shared_ptr<ExitSession>& session);
  // Completes a pending reading and, unless they are in place already,
  // starts the DNS relay and applies the system settings with it.
  void settleExitStart(const std::shared_ptr<ExitSession>& session);
  // A start that failed waits for its retry showing `progress`, or goes idle.
  void failExitStart(const std::shared_ptr<ExitSession>& session, const std::string& reason,
                     Progress progress);
  void handleExitOutput(const UUID& id, const std::string& line);
  // The tunnel's program goes into the ledger as it starts, and leaves it
  // once it has ended (a kernel tunnel's, with no process id, never does).
  void trackExitProcess(const std::shared_ptr<ManagedProcess>& process);
  void forgetEndedExitProcess();
  // Takes the exit down for a tunnel address that does not read: no retry
  // until the settings change.
  void refuseTunnelAddress(const std::shared_ptr<ExitSession>& session);

  // --- Supervision (exit_supervision.cpp) --------------------------------
  void waitForExitInterface(const std::shared_ptr<ExitSession>& session,
                            const GenerationTicket& ticket, int poll);
  // Brings the tunnel up when its interface is there now; false otherwise.
  bool lookForExitInterface(const std::shared_ptr<ExitSession>& session,
                            const GenerationTicket& ticket);
  void handleExitTunnelEnd(const std::shared_ptr<ExitSession>& session,
                           const GenerationTicket& ticket, std::int32_t status);
  // The wait shows `progress`.
  double scheduleExitRetry(const std::shared_ptr<ExitSession>& session, Progress progress);
  // Stops the back end and the relay and goes idle, with `failure` when one
  // stopped it.
  void tearDownExit(const std::shared_ptr<ExitSession>& session,
                    std::optional<SessionFailure> failure = std::nullopt);
  void performExitRecovery(const std::shared_ptr<ExitSession>& session, RecoveryAction action);
  // Terminates the tunnel's process and kills it 5 s later if it still runs.
  void terminateWithKill(const std::shared_ptr<ManagedProcess>& process);
  // The exit session is this one, enabled and not failed.
  bool exitStillWanted(const std::shared_ptr<ExitSession>& session) const;

  // --- The tunnel coming up (exit_tunnel_up.cpp) -------------------------
  void exitTunnelUp(const std::shared_ptr<ExitSession>& session, const GenerationTicket& ticket,
                    const std::string& interface);
  // What one coming up carries from step to step.
  struct ExitTunnelUp {
    std::shared_ptr<ExitSession> session;
    GenerationTicket ticket;
    std::string interface;
    // The DNS back end's readings, held until per-domain DNS is applied, and
    // its cache flushes, held from the running phase until the handshake
    // is first looked for.
    std::optional<HeldDNSReadings> readings{};
    std::optional<HeldDNSCacheFlushes> flushes{};
    // The tunnel's address and MTU once they are set.
    std::optional<ExitTunnelAddress> address{};
    std::int64_t mtu = 0;
  };
  // How a coming up ends before the handshake is awaited.
  struct ExitTunnelUpEnd {
    enum class Kind {
      stopped,        // the step said why; the process goes and its end retries
      tunnelAddress,  // a tunnel address that does not read
      tunnelLost,     // the interface went while the halves went in (`reason`)
      foreignVPN,     // another VPN holds a half (`reason`)
      routeFailed,    // a half failed for its own reason (`reason`): a retry
    };
    Kind kind;
    std::string reason{};
  };
  using ExitTunnelUpStep = std::optional<ExitTunnelUpEnd> (ExitSessions::*)(ExitTunnelUp&);
  // The steps of `exitTunnelUp`, in its order; each answers the early end,
  // or none to go on.
  std::optional<ExitTunnelUpEnd> maskExitTunnel(ExitTunnelUp& up);
  std::optional<ExitTunnelUpEnd> setExitPeer(ExitTunnelUp& up);
  std::optional<ExitTunnelUpEnd> addressExitTunnel(ExitTunnelUp& up);
  std::optional<ExitTunnelUpEnd> enterExitRunning(ExitTunnelUp& up);
  std::optional<ExitTunnelUpEnd> routeExitHalves(ExitTunnelUp& up);
  std::optional<ExitTunnelUpEnd> settleExitTunnel(ExitTunnelUp& up);
  void announceExitTunnel(ExitTunnelUp& up);
  // The one place an early end is handled.
  void endExitTunnelUp(ExitTunnelUp& up, const ExitTunnelUpEnd& end);
  // One look at the peer outside the poll (the tunnel told of a handshake):
  // confirms a fresh one, schedules nothing.
  void lookForExitHandshake(const std::shared_ptr<ExitSession>& session);
  void awaitExitHandshake(const std::shared_ptr<ExitSession>& session,
                          const GenerationTicket& ticket, int attempt);
  void applyExitExternalIPv4(const std::shared_ptr<ExitSession>& session,
                             const GenerationTicket& ticket, std::optional<IPv4Address> address);
  void startExitMask(const std::shared_ptr<ExitSession>& session);
  bool configureExitPeer(const std::shared_ptr<ExitSession>& session, const std::string& interface);
  bool renewExitPeer(const std::shared_ptr<ExitSession>& session, const std::string& interface);
  void enableExitSharingNAT(const std::shared_ptr<ExitSession>& session,
                            const std::string& interface);

  // --- DNS relay and system settings (exit_system_pass.cpp) --------------
  void startDNSRelay(const std::shared_ptr<ExitSession>& session);
  // IPv6 off on the physical links (backed up first), as the start puts
  // the IPv4 block in; the rest of the settings follow as the tunnel comes up.
  void switchExitIPv6Off(const std::shared_ptr<ExitSession>& session);
  void restoreExitSystemSettings(const std::shared_ptr<ExitSession>& session);
  void updateScopingWarning(const std::shared_ptr<ExitSession>& session);
  // Brings the exit's DNS scope alone in line with `scope` (none restores
  // it); with `check` an applied scope is checked first.
  DNSExitResult setExitScope(std::optional<DNSExitScope> scope, bool check);

  // --- Path MTU (exit_path_mtu_pass.cpp) ---------------------------------
  void serverPathMeasured(const std::shared_ptr<ExitSession>& session,
                          const GenerationTicket& ticket, const PathMTU& result);
  void checkPathMTU(const std::shared_ptr<ExitSession>& session, std::int64_t value,
                    const std::string& reason);
  void probeTunnelMTU(const std::shared_ptr<ExitSession>& session);
  void insideTunnelMeasured(const std::shared_ptr<ExitSession>& session,
                            const GenerationTicket& ticket, std::int64_t tested,
                            const ExitMTU::InsideResult& result,
                            const std::vector<IPv4Address>& targets);

  // The exit's records: a watchdog record with the exit's id and display
  // name, and a line "Пелорин: ..." (already rendered) of its connection log.
  void exitRecord(const UUID& id, bool ok, const std::string& check, const std::string& result,
                  const std::string& action);
  void exitLog(const UUID& id, const std::string& line);

  ExitSessionHost& host_;
  EngineState& state_;
  SystemChanges& changes_;
  TrackedProcesses& tracked_;
  const EngineEnvironment environment_;
  const std::shared_ptr<LogCenter> logs_;
  const std::shared_ptr<WorkQueue> queue_;

  std::shared_ptr<ExitSession> exit_;
  // The periodic checks of the session in `exit_`.
  std::shared_ptr<ExitSessionChecks> checks_;
  // The whole reading of the physical network an exit's start asked for,
  // until it is taken into the host's physical network.
  std::future<std::optional<PhysicalNetwork>> physicalReading_;
  // What the exit keeps on the system: its relay, the shared networks' NAT
  // and the relay's listeners on those networks.
  bool exitDNSRunning_ = false;
  std::optional<std::string> exitSharingNATInterface_;
  std::vector<IPv4Address> sharedDNSAddresses_;
  std::set<IPv4Address> sharedDNSFailures_;
  // Pacing of the exit DNS restore retry and of the relay's lines and
  // summary (on the queue's monotonic clock), with the relay's counts at
  // the last summary.
  std::optional<Instant> exitDNSRestoreRetriedAt_;
  std::optional<Instant> dnsQueryLoggedAt_;
  std::optional<Instant> dnsSummaryAt_;
  std::int64_t dnsSummarySlow_ = 0;
  std::int64_t dnsSummaryFailures_ = 0;
};

}  // namespace pelorin
