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
#include "core/engine/engine_environment.h"
#include "core/engine/exit/exit_path_mtu.h"
#include "core/engine/exit/exit_session.h"
#include "core/engine/exit/exit_session_checks.h"
#include "core/engine/exit/exit_session_host.h"
#include "core/engine/physical_network_change.h"
#include "core/log/log_center.h"
#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"
#include "core/platform/process_launching.h"

namespace pelorin {

// The engine's exit (WireGuard) session and what it keeps on the system:
// its start, the tunnel coming up, the wait for the handshake, supervision
// with retries and recoveries, stop and tear-down, the local DNS relay and
// the network settings that hold while it runs, the path MTU, and the DNS
// restore and relay summary after it. One object per engine, reached only
// on the engine's queue; work that leaves the queue (output lines, the
// tunnel's end, delayed retries and polls, probes) holds this object
// weakly and carries the session's generation, so late work of a replaced
// run does nothing.
class ExitSessions : public std::enable_shared_from_this<ExitSessions> {
 public:
  // The exit's periodic checks reach the engine through `checkHost` and
  // log through `checkLog`; both outlive this object.
  static std::shared_ptr<ExitSessions> make(ExitSessionHost& host, ExitCheckHost& checkHost,
                                            EngineEnvironment environment,
                                            std::shared_ptr<LogCenter> logs,
                                            std::shared_ptr<WorkQueue> queue, CheckLog& checkLog);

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

  // Makes the enabled exit's session (a new one for another profile) and
  // starts it; the exit's session ends with `stopExit`.
  void startExitSession(const ExitProfile& profile);
  // Stops the exit and forgets its session; nothing without one.
  void stopExitSession();

  // The handlers' operations on the one session; nothing without one.
  // Starting a session whose process runs restarts it.
  void startExit();
  // Stops the exit session and drops it.
  void stopExit();
  void restartExit();
  void applyExitSystemSettings();
  // Puts back the exit's system settings the system reverted.
  void reassertExitSystemSettings();

  // One pass of the exit's periodic checks over the session (exit_session_checks.cpp).
  void checkExitSession(ExitSession& session, const ExitCheckInputs& inputs);

  // --- Start (exit_start.cpp) --------------------------------------------
  void startExit(const std::shared_ptr<ExitSession>& session);
  // The exit's WireGuard tunnel, its handlers bound to the session's
  // current generation; throws WireGuardStartError.
  std::shared_ptr<WireGuardTunnel> launchExitTunnel(const std::shared_ptr<ExitSession>& session);
  // Takes in the rest of the physical network's reading (its DNS servers)
  // when an exit's start went on without it; false when none was pending.
  bool completePhysicalReading();
  // Completes a pending reading and, unless they are in place already,
  // starts the DNS relay and applies the system settings with it.
  void settleExitStart(const std::shared_ptr<ExitSession>& session);
  void reportExitVPNConflict(const std::shared_ptr<ExitSession>& session,
                             const std::string& reason);
  void failExitStart(const std::shared_ptr<ExitSession>& session, const std::string& reason);
  void handleExitOutput(const UUID& id, const std::string& line);

  // --- Supervision (exit_supervision.cpp) --------------------------------
  void waitForExitInterface(const std::shared_ptr<ExitSession>& session,
                            const GenerationTicket& ticket, int poll);
  // Brings the tunnel up when its interface is there now; false otherwise.
  bool lookForExitInterface(const std::shared_ptr<ExitSession>& session,
                            const GenerationTicket& ticket);
  void handleExitTunnelEnd(const std::shared_ptr<ExitSession>& session,
                           const GenerationTicket& ticket, std::int32_t status);
  double scheduleExitRetry(const std::shared_ptr<ExitSession>& session);
  void restartExit(const std::shared_ptr<ExitSession>& session);
  void tearDownExit(const std::shared_ptr<ExitSession>& session);
  void stopExit(const std::shared_ptr<ExitSession>& session);
  std::string chooseExitRecovery(const std::shared_ptr<ExitSession>& session);
  void performExitRecovery(const std::shared_ptr<ExitSession>& session, RecoveryAction action);

  // --- The tunnel coming up (exit_tunnel_up.cpp) -------------------------
  void exitTunnelUp(const std::shared_ptr<ExitSession>& session, const GenerationTicket& ticket,
                    const std::string& interface);
  // One look at the peer outside the poll (the tunnel told of a handshake):
  // confirms a fresh one, schedules nothing.
  void lookForExitHandshake(const std::shared_ptr<ExitSession>& session);
  void awaitExitHandshake(const std::shared_ptr<ExitSession>& session,
                          const GenerationTicket& ticket, int attempt);
  void exitHandshakeConfirmed(const std::shared_ptr<ExitSession>& session);
  void checkExitExternalIPv4(const std::shared_ptr<ExitSession>& session, bool force);
  void startExitMask(const std::shared_ptr<ExitSession>& session);
  bool configureExitPeer(const std::shared_ptr<ExitSession>& session, const std::string& interface);
  bool renewExitPeer(const std::shared_ptr<ExitSession>& session, const std::string& interface);
  void enableExitSharingNAT(const std::shared_ptr<ExitSession>& session,
                            const std::string& interface);
  void exitPhysicalNetworkChanged(const std::shared_ptr<ExitSession>& session);

  // --- DNS relay and system settings (exit_system_pass.cpp) --------------
  void startDNSRelay(const std::shared_ptr<ExitSession>& session);
  void stopDNSRelay();
  void updateSharedDNS();
  // The relay listens on the shared networks afresh (after its restart).
  void reopenSharedDNS();
  void applyExitSystemSettings(const std::shared_ptr<ExitSession>& session);
  // IPv6 off on the physical links (backed up first), as the start puts
  // the IPv4 block in; the rest of the settings follow as the tunnel comes up.
  void switchExitIPv6Off(const std::shared_ptr<ExitSession>& session);
  void reassertExitSystemSettings(const std::shared_ptr<ExitSession>& session);
  void restoreExitSystemSettings(const std::shared_ptr<ExitSession>& session);
  std::vector<std::string> removeExitSharingNAT();
  void updateScopingWarning(const std::shared_ptr<ExitSession>& session);
  // What the running exit's DNS looks like to the network's classifier.
  std::optional<ExitDNSView> exitDNSView() const;
  // Whether the exit's local DNS relay runs.
  bool& exitDNSRunning() { return exitDNSRunning_; }
  // The interface on which a running exit is shared with local networks.
  const std::optional<std::string>& exitSharingNATInterface() const {
    return exitSharingNATInterface_;
  }

  // --- Path MTU (exit_path_mtu_pass.cpp) ---------------------------------
  void probeServerPathMTU(const std::shared_ptr<ExitSession>& session);
  void serverPathMeasured(const std::shared_ptr<ExitSession>& session,
                          const GenerationTicket& ticket, const PathMTU& result);
  void checkPathMTU(const std::shared_ptr<ExitSession>& session, std::int64_t value,
                    const std::string& reason);
  void probeTunnelMTU(const std::shared_ptr<ExitSession>& session);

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
  ExitSessions(ExitSessionHost& host, ExitCheckHost& checkHost, EngineEnvironment environment,
               std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue,
               CheckLog& checkLog);

  // The exit's records: a watchdog record with the exit's id and display
  // name, and a line "Пелорин: ..." (already rendered) of its connection log.
  void exitRecord(const UUID& id, bool ok, const std::string& check, const std::string& result,
                  const std::string& action);
  void exitLog(const UUID& id, const std::string& line);
  // Takes the exit down for a tunnel address that does not read: no retry
  // until the settings change.
  void refuseTunnelAddress(const std::shared_ptr<ExitSession>& session);
  // Terminates the tunnel's process and kills it 5 s later if it still runs.
  void terminateWithKill(const std::shared_ptr<ManagedProcess>& process);
  // The exit session is this one, enabled and not failed.
  bool exitStillWanted(const std::shared_ptr<ExitSession>& session) const;
  void insideTunnelMeasured(const std::shared_ptr<ExitSession>& session,
                            const GenerationTicket& ticket, std::int64_t tested,
                            const ExitMTU::InsideResult& result,
                            const std::vector<IPv4Address>& targets);
  void applyExitExternalIPv4(const std::shared_ptr<ExitSession>& session,
                             const GenerationTicket& ticket, std::optional<IPv4Address> address);

  ExitSessionHost& host_;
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
