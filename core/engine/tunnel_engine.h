#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/locked_box.h"
#include "core/base/paced_log.h"
#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/check_log.h"
#include "core/engine/direct/direct_domains.h"
#include "core/engine/dns/dns_pass.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state.h"
#include "core/engine/exit/exit_session.h"
#include "core/engine/exit/exit_session_checks.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/engine/hosts/engine_direct_host.h"
#include "core/engine/hosts/engine_exit_check_host.h"
#include "core/engine/hosts/engine_exit_host.h"
#include "core/engine/hosts/engine_internal_host.h"
#include "core/engine/hosts/engine_proxy_host.h"
#include "core/engine/hosts/engine_route_host.h"
#include "core/engine/hosts/engine_snapshot_host.h"
#include "core/engine/hosts/engine_watchdog_host.h"
#include "core/engine/internal/internal_session.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/engine/physical_network_change.h"
#include "core/engine/proxy/proxy_bypass_pass.h"
#include "core/engine/publish/engine_publisher.h"
#include "core/engine/requests/engine_requests.h"
#include "core/engine/routes/route_pass.h"
#include "core/engine/state/engine_state_files.h"
#include "core/engine/state/engine_state_store.h"
#include "core/engine/system_changes.h"
#include "core/engine/watchdog/engine_timers.h"
#include "core/engine/watchdog/watchdog_pass.h"
#include "core/log/log_center.h"
#include "core/net/domain_name.h"
#include "core/platform/physical_network.h"
#include "core/platform/process_launching.h"
#include "core/platform/routing_table.h"
#include "core/protocol/domain_status.h"
#include "core/protocol/engine_snapshot.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"
#include "core/protocol/route_probe_report.h"
#include "core/routing/route_plan.h"
#include "core/routing/route_reconciler.h"
#include "core/store/ledger.h"
#include "core/text/app_language.h"

namespace pelorin {

// The daemon's engine: the one object that owns every connection and every
// change the system makes to the computer's routes, DNS and processes.
//
// Queue discipline. One serial work queue, given by the daemon, carries
// every change of engine state: request handlers, timer ticks, events,
// bootstrap, shutdown, cleanup and the results of blocking work. Every field
// below is read and written only on that queue, with three exceptions: the
// published snapshot and the language switch (under the publisher's locks,
// engine_publisher.h), the lock boxes the direct
// domains share with the DNS relay's thread (direct_domains.h), and the
// immutable environment, version, queue and log centre. A field joins the
// class with the code that reads it. Blocks posted by the public entries
// hold the engine strongly until they ran; timers, the relay's handler and
// the results of blocking work hold it weakly and do nothing once it is
// gone.
//
// Calling order in the daemon: make, (leftover removal), start, power and
// network events, waitUntilBootstrapped, accept clients (submit), and on a
// stop signal shutdown. Cleanup mode: make, loadLanguage, (leftover
// removal), cleanup. No public entry fails or throws; a request that fails
// is a `failure` answer with a text in the current language.
class TunnelEngine final : public std::enable_shared_from_this<TunnelEngine> {
 public:
  using Reply = std::function<void(HelperResponse response)>;
  using Completion = std::function<void()>;
  using SnapshotObserver = EnginePublisher::SnapshotObserver;

  // Prepares the engine and starts nothing: no file is read or written, no
  // command runs, no timer, session or event source starts, the language
  // stays. Last, it installs the DNS relay's direct-answer handler, which
  // holds the engine weakly.
  static std::shared_ptr<TunnelEngine> make(EngineEnvironment environment,
                                            std::shared_ptr<LogCenter> logs, std::string version,
                                            std::shared_ptr<WorkQueue> queue);

  TunnelEngine(const TunnelEngine&) = delete;
  TunnelEngine& operator=(const TunnelEngine&) = delete;

  // Daemon start: reads the language file on the caller's thread, then posts
  // the bootstrap and returns. A second start reloads the language only.
  void start();
  // Selects the language the language file names ("ru" or "en" after
  // trimming); anything else, or no file, keeps the current one.
  void loadLanguage();
  // Returns once every block posted before it has run (so, after `start`,
  // once the bootstrap has run). Never call it from the engine's queue.
  void waitUntilBootstrapped();

  // Takes one request and answers it exactly once. `hello` and `snapshot`
  // are answered before this returns, on the caller's thread, without
  // waiting for the queue; every other request runs on the queue in arrival
  // order and is answered there (a reply must therefore never block on the
  // queue). A request the queue no longer takes (it is shutting down) is
  // answered with a failure when it is dropped. A handler that throws
  // anything is answered with a failure that says so (guarded_answer.h).
  // Any thread may call it. This form acts as root does.
  void submit(HelperRequest request, Reply reply);
  // The same for a request of the user `peerUID` (the daemon's socket
  // peer). The service serves one user at a time: the owner, the user
  // whose request last set its configuration or secrets (root too: what
  // root sets up is root's). While a connection is on,
  // another member may not change, switch, probe or read the owner's
  // connections: the request is refused and the snapshot names none of
  // them. While all are off, that member's configuration or secrets take
  // the service over, and the service first drops everything of the
  // previous owner's (configuration, secrets, sessions, pauses, check
  // results): secrets alone leave it with no connection until the new owner
  // sends a configuration. Root's requests are never refused: root acts as
  // the owner, and becomes it when its request sets the configuration or
  // secrets (nothing of the previous owner's is dropped then).
  void submit(HelperRequest request, std::uint32_t peerUID, Reply reply);

  // The user id that acts as the owner of every service.
  static constexpr std::uint32_t kRootUID = EnginePublisher::kRootUID;

  // The platform's events, from any thread; each posts one block.
  void networkChanged();
  void powerEvent();

  // Cancels the timers and restores the system, keeping the enabled
  // connections for the next start; then calls the completion on the queue.
  void shutdown(Completion completion);
  // Cleanup mode: creates the state directory, undoes what the previous
  // run's ledger records, then calls the completion on the queue. Starts no
  // session and no timer.
  //
  // Both call their completion exactly once, so the daemon's wait always
  // ends: when the queue no longer runs the block (it is shutting down), the
  // completion is called as the block goes, on the thread that lets go of it
  // (within this call when the queue refuses the block), with nothing done.
  void cleanup(Completion completion);
  // The previous run's processes that the last recovery could not end,
  // each as a text naming it (program and process id); read after
  // cleanup's completion.
  const std::vector<std::string>& leftoversStillRunning() const { return leftoversStillRunning_; }

  // The last published snapshot (the empty one before the first publish).
  EngineSnapshot publishedSnapshot() const { return publisher_.publishedSnapshot(); }
  // The same as the user `peerUID` may see it: for a user who is not the
  // owner, without the owner's connections (EngineSnapshot::otherUser).
  EngineSnapshot publishedSnapshot(std::uint32_t peerUID) const {
    return publisher_.publishedSnapshot(peerUID);
  }
  // Called on the queue, outside the snapshot lock, after every publish.
  // Set it before `start`; nothing in the daemon sets one.
  void setSnapshotObserver(SnapshotObserver observer) {
    publisher_.setSnapshotObserver(std::move(observer));
  }

  // The service's own log (the daemon's lines): each take-over of the
  // service, one line each, and the requests refused because another user
  // owns it, at most once a second per user with the count held back. Set it
  // before `start`; without one nothing is written.
  void setServiceLog(std::function<void(const std::string& line)> log) {
    serviceLog_ = std::move(log);
  }

  const EngineEnvironment& environment() const { return environment_; }
  const std::string& version() const { return version_; }
  const std::shared_ptr<WorkQueue>& queue() const { return queue_; }
  const std::shared_ptr<LogCenter>& logs() const { return logs_; }
  // The factor of every delay the engine schedules: its queue's.
  double delayScale() const { return queue_->delayScale(); }

  // --- On the engine's queue only ---------------------------------------

  // One request other than `hello` and `snapshot`, answered (as root, or
  // as the user `peerUID`: see `submit`).
  HelperResponse handle(const HelperRequest& request);
  HelperResponse handle(const HelperRequest& request, std::uint32_t peerUID);
  // The owner of the configuration and secrets (root's uid when root set
  // them): none while nothing is stored.
  std::optional<std::uint32_t> owner() const { return state_.owner; }
  // The state the requests, passes and sessions share (engine_state.h).
  EngineState& state() { return state_; }
  const EngineState& state() const { return state_; }
  // What the block running now asks of the system, applied at its end
  // (system_changes.h).
  SystemChanges& changes() { return changes_; }

  // The state files (state.json, secrets, language) and the one enabled
  // exit (state/).
  EngineStateStore& stateStore() { return store_; }

  // --- Timers and the watchdog (watchdog/) ---
  // Stops the watchdog, ping and monitor timers.
  void cancelTimers() { watchdog_.cancelTimers(); }
  // One watchdog pass: routes repaired, domains refreshed, every enabled
  // connection checked, the exit's DNS restore retried, expired pauses
  // ended, then a publish. What it reads of the system is read on the
  // queue's workers first; the pass follows on the queue. Nothing before
  // the bootstrap, nor while a pass's readings are still out.
  void tick() { watchdog_.tick(); }
  // The timers and the watchdog pass they run.
  WatchdogPass& watchdog() { return watchdog_; }
  // The internal sessions, for the daemon's tests and the watchdog.
  InternalSessions& internalSessions() { return *internals_; }

  // The snapshot, who may see it, and the language of its texts
  // (publish/); a publish runs on the queue.
  EnginePublisher& publisher() { return publisher_; }

  // The route pass with the reconciler and the ledger (routes/).
  RoutePass& routePass() { return routes_; }

  // The exit's session and what it keeps on the system (exit/).
  ExitSessions& exitSessions() { return *exits_; }
  // The domains routed by their addresses (direct/).
  DirectDomains& directDomains() { return directs_; }
  // The proxy exceptions of the routed domains (proxy/).
  ProxyBypassPass& proxyBypass() { return proxyBypass_; }
  // The per-domain DNS pass (dns/).
  DNSPass& dnsPass() { return dnsPass_; }
  // The last logged result of every connection's checks.
  CheckLog& checkLog() { return checkLog_; }

  // --- Routes, DNS passes and the route probe ----------------------------
  // (routes/, tunnel_engine_dns.cpp, tunnel_engine_route_probe.cpp)

  using VerifyChoice = RoutePass::VerifyChoice;
  // Plans every route of what runs and reconciles the kernel with it; the
  // table is read when none is given (RoutePass::apply). The engine's
  // SystemChanges applies it; the passes ask `changes()` for it.
  ReconcileReport applyRoutes(const std::optional<RoutingTable>& table = std::nullopt,
                              const VerifyChoice& shouldVerify = nullptr) {
    return routes_.apply(table, shouldVerify);
  }
  // The tunnel interfaces that are the engine's own (tunnel_engine.cpp).
  std::set<std::string> ownTunnelInterfaces() const;
  void updateDNSForwarder();
  RouteProbeReport routeProbe(const UUID& id);
  // Per-domain DNS of the running internal sessions and of the direct list:
  // the relay brought up to date, then the plan handed to the DNS pass. The
  // engine's SystemChanges applies it; the watchdog reads the report, every
  // other caller drops it.
  DNSPass::Report applySplitDNS();

  // --- Network change and wake (tunnel_engine_network.cpp) ---
  // One look at the physical network: a move is recorded, routes and DNS
  // follow it, sessions opened from another address restart; a wake the
  // platform reports gets its pass.
  void physicalNetworkChanged();

 private:
  friend struct TunnelEngineTestAccess;
  friend class EngineRequests;

  TunnelEngine(EngineEnvironment environment, std::shared_ptr<LogCenter> logs, std::string version,
               std::shared_ptr<WorkQueue> queue);

  void bootstrap();
  // A configuration or secrets request of `peerUID` that is no take-over
  // (nobody owns the service, or root sets it up): the user becomes its
  // owner, unless the request is refused.
  HelperResponse claimService(const HelperRequest& request, std::uint32_t peerUID);
  void handleNetworkChange();
  void handlePowerEvent();

  // --- Start and the previous run (tunnel_engine_start.cpp) ---
  void recoverPreviousRun();
  void releaseKeptProtection();
  void removeAllSplitDNS();
  // Starts (or restarts a running) session of the connection; `fresh` resets
  // its counters first. An id of no connection starts nothing.
  void startSession(const UUID& id, bool fresh);
  InternalSession* prepareInternalSession(const UUID& id, bool fresh);
  // The connection's session is starting or running and not in a failure status.
  bool isSessionActive(const UUID& id) const;

  // The passes that carry out what the blocks ask of the system.
  SystemChanges::Appliers systemAppliers();

  // --- System restore (tunnel_engine_restore.cpp) ---
  void restoreSystem(bool forgetEnabled);

  // --- Events the requests and passes record (tunnel_engine_start.cpp) ---
  // A watchdog record of a manual or settings-driven event of a connection.
  void logEvent(const std::optional<UUID>& id, std::string check, std::string result,
                std::string action);

  // --- Sessions: starting and stopping them (tunnel_engine_sessions.cpp) ---
  // The one place where the request handlers start, stop and restart
  // sessions and give back what an exit kept; the session work fills them.
  void startInternal(InternalSession& session);
  // Starts (or restarts a running) session `prepareInternalSession` made
  // ready; one held in its stored gateway pause stays.
  void startPreparedInternal(InternalSession& session);
  void stopInternal(InternalSession& session);
  void restartInternal(InternalSession& session);
  // The engine's own restart (a new configuration, password or enable): the
  // session shows `progress` again, connecting.
  void restartInternal(InternalSession& session, Progress progress);
  // Puts back the exit's system settings the system reverted.
  void reassertExitSystemSettings();
  void clearGatewayPause(const UUID& id);
  void enterGatewayPause(InternalSession& session, const GatewayPause& pause);

  // --- Wake (tunnel_engine_network.cpp) ---
  // The wake record, retry delays from the first step again, waiting
  // sessions started, and a full watchdog pass 1 s later.
  void handleWake();
  // Starts at once the sessions (internal, then the exit) that wait for
  // their retry.
  void startWaitingSessions();

  // --- Timers (watchdog/) ---
  // The timers run while some connection is enabled: made anew, or
  // cancelled when nothing is enabled.
  void startTimers() { watchdog_.startTimers(); }
  // Runs the timers when something needs them (a connection on, or an exit
  // DNS restore or a split-DNS removal still to do) and none run or a
  // period changed, stops them when nothing does; nothing before bootstrap.
  void restartTimersIfNeeded() { watchdog_.restartTimersIfNeeded(); }

  // Never changed after construction; readable from any thread.
  const EngineEnvironment environment_;
  const std::string version_;
  const std::shared_ptr<WorkQueue> queue_;
  const std::shared_ptr<LogCenter> logs_;
  EngineStateFiles stateFiles_;

  // Queue-confined state: the configuration, secrets, owner, switches,
  // pauses and the network as last seen, shared by reference with the
  // requests, passes and sessions.
  EngineState state_;
  // The routes, DNS, proxy and publish the running block asked for: applied
  // at the end of each block of the queue (the hook `make` installs), and
  // before a reply or completion leaves its block.
  SystemChanges changes_{systemAppliers()};
  // What the state files hold, written and read (state/).
  EngineStateStore store_{state_, stateFiles_, environment_, logs_};
  std::vector<std::string> leftoversStillRunning_;
  // The route pass: the reconciler, the ledger, and what the passes logged
  // (queue-confined).
  EngineRouteHost routeHost_{*this};
  RoutePass routes_;

  // The watchdog's memory, the children launched in this run, the sessions'
  // hosts (they reach this engine), the internal sessions and the exit's
  // session with its checks (queue-confined; the hosts and the two before
  // them outlive the sessions, which hold them by reference).
  CheckLog checkLog_;
  TrackedProcesses trackedProcesses_;
  EngineInternalHost internalHost_{*this};
  EngineExitCheckHost exitCheckHost_{*this};
  EngineExitHost exitHost_{*this};
  EngineDirectHost directHost_{*this};
  std::shared_ptr<InternalSessions> internals_;
  std::shared_ptr<ExitSessions> exits_;
  // The per-domain DNS pass: what it wrote, what failed, what is still to
  // take away (queue-confined).
  DNSPass dnsPass_{environment_.dnsManager, logs_};
  // The direct domains and the internal sessions' domain look-ups; its
  // state shared with the DNS relay's thread sits under its own locks.
  DirectDomains directs_;
  // The proxy exceptions of the routed domains (proxy/).
  EngineProxyHost proxyHost_{*this};
  ProxyBypassPass proxyBypass_;
  // The timers and the watchdog pass; bound to the engine by `make`, so
  // that their handlers hold it weakly.
  EngineWatchdogHost watchdogHost_{*this};
  WatchdogPass watchdog_;

  // The published snapshot and the language: its own locks guard what
  // other threads read (engine_publisher.h).
  EngineSnapshotHost snapshotHost_{*this};
  EnginePublisher publisher_;
  // The handlers of the requests `handle` dispatches (requests/).
  EngineRequests requests_{*this, state_};
  // What the service's log is told about its users (on the queue only):
  // take-overs go straight to it, refusals through `serviceLines_`, paced
  // on the queue's clock.
  std::function<void(const std::string& line)> serviceLog_;
  PacedLog serviceLines_{[this](const std::string& line) {
                           if (serviceLog_) serviceLog_(line);
                         },
                         [this] { return queue_->now(); }};
};

}  // namespace pelorin
