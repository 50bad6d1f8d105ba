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
#include "core/base/uuid.h"
#include "core/config/check_kind.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/check_log.h"
#include "core/engine/direct_answers.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state_files.h"
#include "core/engine/engine_timers.h"
#include "core/engine/exit/engine_exit_check_host.h"
#include "core/engine/exit/engine_exit_host.h"
#include "core/engine/exit/exit_session.h"
#include "core/engine/exit/exit_session_checks.h"
#include "core/engine/exit/exit_sessions.h"
#include "core/engine/internal/engine_internal_host.h"
#include "core/engine/internal/internal_session.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/engine/ledger_file.h"
#include "core/engine/physical_network_change.h"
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
// published snapshot (under `snapshotLock_`), the lock box shared with the
// DNS relay's thread, and the immutable environment, version, queue and log
// centre. A field joins the class with the code that reads it. Blocks
// posted by the public entries hold the engine strongly until they ran;
// timers, the relay's handler and the results of blocking work hold it
// weakly and do nothing once it is gone.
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
  using SnapshotObserver = std::function<void(const EngineSnapshot& snapshot)>;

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
  // peer). The service serves one user at a time: the owner, the last user
  // whose request set its configuration or secrets. While a connection is
  // on, another user (other than root, who acts as the owner) may not
  // change, switch, probe or read the owner's connections: the request is
  // refused and the snapshot names none of them. While all are off, that
  // user's configuration or secrets take the service over and the previous
  // owner's secrets are dropped.
  void submit(HelperRequest request, std::uint32_t peerUID, Reply reply);

  // The user id that acts as the owner of every service.
  static constexpr std::uint32_t kRootUID = 0;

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

  // The last published snapshot (the empty one before the first publish).
  EngineSnapshot publishedSnapshot() const;
  // The same as the user `peerUID` may see it: for a user who is not the
  // owner, without the owner's connections (EngineSnapshot::otherUser).
  EngineSnapshot publishedSnapshot(std::uint32_t peerUID) const;
  // Called on the queue, outside the snapshot lock, after every publish.
  // Set it before `start`; nothing in the daemon sets one.
  void setSnapshotObserver(SnapshotObserver observer);

  const EngineEnvironment& environment() const { return environment_; }
  const std::string& version() const { return version_; }
  // The factor of every delay the engine schedules: its queue's.
  double delayScale() const { return queue_->delayScale(); }

  // --- On the engine's queue only ---------------------------------------

  // One request other than `hello` and `snapshot`, answered (as root, or
  // as the user `peerUID`: see `submit`).
  HelperResponse handle(const HelperRequest& request);
  HelperResponse handle(const HelperRequest& request, std::uint32_t peerUID);
  // The owner of the configuration and secrets: none before any user set
  // them (or when only root did).
  std::optional<std::uint32_t> owner() const { return owner_; }

  // The state files (state.json, secrets, language).
  void saveState();
  void loadState();
  // Writes the secrets file from `secrets`. None when written; otherwise why
  // not, for the user (the handlers that change secrets answer it).
  std::optional<std::string> saveSecrets();
  void saveLanguage(AppLanguage language);
  // Hands every non-empty password and key to the log centre's redaction.
  void updateLogRedactions();
  // At most one exit stays enabled: the first of the configuration's exits.
  void keepSingleExit();

  // --- Timers and the watchdog (engine_watchdog.cpp) ---
  // Stops the watchdog, ping and monitor timers.
  void cancelTimers();
  // One watchdog pass: routes repaired, domains refreshed, every enabled
  // connection checked, the exit's DNS restore retried, expired pauses
  // ended, then a publish. What it reads of the system is read on the
  // queue's workers first; the pass follows on the queue. Nothing before
  // the bootstrap, nor while a pass's readings are still out.
  void tick();
  // The internal sessions, for the daemon's tests and the watchdog.
  InternalSessions& internalSessions() { return *internals_; }

  // --- Publishing (engine_snapshot_builder.cpp) ---
  // The snapshot of the engine's state now; changes nothing.
  EngineSnapshot makeSnapshot() const;
  // Builds the snapshot, stores it as the published one, then tells the
  // observer.
  void publish();
  // The texts the sessions and the service keep for the snapshot, made in
  // `from`, remade in `to` (a change of the user's language).
  void rewordTexts(AppLanguage from, AppLanguage to);

  // Writes `ledger` with its routes taken from the reconciler (installed and
  // still to be removed, in route order). False when the file could not be
  // written: reported once per distinct error, retried by the next call.
  bool saveLedger();
  // The previous run's ledger; a damaged file is set aside and reported,
  // and reads as the empty ledger.
  Ledger loadLedger();

  // The exit's session and what it keeps on the system (exit/).
  ExitSessions& exitSessions() { return *exits_; }

  // --- Routes, DNS passes, resolution and the route probe ----------------
  // (route_pass.cpp, dns_pass.cpp, name_resolution.cpp, route_probe.cpp)

  using VerifyChoice = std::function<bool(const RoutePurpose&)>;
  // Plans every route of what runs and reconciles the kernel with it; the
  // table is read when none is given.
  ReconcileReport applyRoutes(const std::optional<RoutingTable>& table = std::nullopt,
                              const VerifyChoice& shouldVerify = nullptr);
  // Resets the connections a route pass moved (`applyRoutes` posts it):
  // those from the tunnel's address to the networks that went direct, and
  // those from the physical address to the ones that went back into the
  // exit; only while that exit still runs and each network is still so.
  void resetMovedConnections(const UUID& exitID, std::optional<IPv4Address> source,
                             const std::vector<RouteSpec>& toDirect,
                             std::optional<IPv4Address> physicalAddress,
                             const std::vector<RouteSpec>& toExit);
  std::set<std::string> ownTunnelInterfaces() const;
  bool isCheckEnabled(CheckKind check, const UUID& id) const;
  std::vector<IPv4Address> directLookupServers() const;
  std::vector<IPv4Network> internalNetworksForExit() const;
  void updateDNSForwarder();
  // The address of a server name through the physical network's DNS, or
  // why not (no text when the name is empty).
  std::pair<std::optional<IPv4Address>, std::optional<std::string>> resolveViaPhysicalDNS(
      const std::string& name);
  RouteProbeReport routeProbe(const UUID& id);

 private:
  friend struct TunnelEngineTestAccess;
  friend class EngineInternalHost;
  friend class EngineExitCheckHost;
  friend class EngineExitHost;

  TunnelEngine(EngineEnvironment environment, std::shared_ptr<LogCenter> logs, std::string version,
               std::shared_ptr<WorkQueue> queue);

  // Answers `hello` on the caller's thread.
  HelperResponse answerHello(const HelperRequest::Hello& hello, std::uint32_t peerUID);
  // Renders every text from now on in `wanted` and posts the language
  // file's write, the rewording of the texts kept and a publish; nothing
  // when it is the language in force. Any thread.
  void switchLanguage(AppLanguage wanted);
  // On the queue, once a member became the owner: the texts follow the
  // language that member's last hello asked for, if it named one.
  void followOwnersLanguage();
  std::string publishedDigest(std::uint32_t peerUID) const;
  // Whether the user may see and act on the published connections.
  bool isPublishedOwner(std::uint32_t peerUID) const;
  // A configuration or secrets request of a user other than the owner:
  // refused while a connection is on, else it takes the service over.
  HelperResponse takeOver(const HelperRequest& request, std::uint32_t peerUID);
  // The lock step of a publish: replaces `published_` as a whole.
  void storePublished(EngineSnapshot snapshot);

  void bootstrap();
  void handleNetworkChange();
  void handlePowerEvent();
  HelperResponse clearLogs(const std::optional<UUID>& id);

  void logRouteReport(const ReconcileReport& report,
                      const std::unordered_map<RouteSpec, RoutePurpose>& before);
  std::optional<UUID> routeOwner(const RoutePurpose& purpose) const;
  std::vector<std::string> validDirectDomains() const;
  void finishDirectLookup(std::int64_t epoch,
                          std::vector<std::pair<std::string, DNSLookup>> results);

  // On the relay's thread (direct_answers.cpp): routes the answer's fresh
  // addresses past the exit at once and hands the answer to the queue.
  void acceptDirectAnswer(const DNSDirectAnswer& answer);
  // The destinations of the installed /32 routes.
  std::set<IPv4Address> routedHostAddresses() const;

  // --- What the snapshot shows of domains (engine_snapshot_builder.cpp) ---
  // One status per valid direct domain, in list order, with the addresses
  // of its learned subdomains.
  std::vector<DomainStatus> directDomainStatuses() const;
  DomainStatus sessionDomainStatus(const DomainName& domain, const InternalSession& session) const;

  // --- Start and the previous run (engine_recovery.cpp) ---
  void recoverPreviousRun();
  void releaseKeptProtection();
  void removeAllSplitDNS();
  // The enabled internal profiles in configuration order, then the enabled exits.
  std::vector<UUID> enabledProfileIDs() const;
  // Starts (or restarts a running) session of the connection; `fresh` resets
  // its counters first. An id of no connection starts nothing.
  void startSession(const UUID& id, bool fresh);
  InternalSession* prepareInternalSession(const UUID& id, bool fresh);
  // The connection's session is starting or running and not in a failure status.
  bool isSessionActive(const UUID& id) const;

  // --- System restore (system_restore.cpp) ---
  void restoreSystem(bool forgetEnabled);

  // --- Routing input of the exit (exit_route_input.cpp) ---
  std::optional<ExitRouteInput> makeExitRouteInput() const;
  // Whether the check is on for the connection: its override, else the
  // watchdog setting.

  // --- Requests (configuration_requests.cpp, secrets_requests.cpp,
  // enable_requests.cpp) ---
  HelperResponse applyConfiguration(const PelorinConfiguration& configuration);
  HelperResponse stageRemote(const PelorinConfiguration& configuration,
                             const SecretsBundle& secrets);
  HelperResponse updateSecrets(const std::vector<SecretsChange>& changes);
  HelperResponse replaceAll(const PelorinConfiguration& configuration,
                            const SecretsBundle& secrets);
  HelperResponse setEnabled(const UUID& id, bool enabled);
  HelperResponse disableAll();
  HelperResponse prepareUninstall();
  // The step every configuration and enable request ends with: routes, split
  // DNS and the proxy bypass applied again, then a publish.
  void reapplyAndPublish();
  // Drops the resolutions of direct domains no longer listed and resolves
  // again while the exit is on; only when the direct list changed.
  void directListChanged(const PelorinConfiguration& old);
  // A watchdog record of a manual or settings-driven event of a connection.
  void logEvent(const std::optional<UUID>& id, std::string check, std::string result,
                std::string action);

  // --- Sessions: starting and stopping them (session_control.cpp) ---
  // The one place where the handlers above start, stop and restart
  // sessions and give back what an exit kept; the session work fills them.
  void startInternal(InternalSession& session);
  void stopInternal(InternalSession& session);
  void restartInternal(InternalSession& session);
  // Puts back the exit's system settings the system reverted.
  void reassertExitSystemSettings();
  void clearGatewayPause(const UUID& id);
  void enterGatewayPause(InternalSession& session, const GatewayPause& pause);

  // --- Network change and wake (physical_network_pass.cpp) ---
  // One look at the physical network: a move is recorded, routes and DNS
  // follow it, sessions opened from another address restart; a wake the
  // platform reports gets its pass.
  void physicalNetworkChanged();
  // The wake record, retry delays from the first step again, waiting
  // sessions started, and a full watchdog pass 1 s later.
  void handleWake();
  // Starts at once the sessions (internal, then the exit) that wait for
  // their retry.
  void startWaitingSessions();

  // --- Timers (engine_watchdog.cpp) ---
  // The timers run while some connection is enabled: made anew, or
  // cancelled when nothing is enabled.
  void startTimers();
  // Which routes a route pass verifies: those whose owner has the route
  // check that watches them on.
  VerifyChoice routesWithCheckOn() const;
  // Runs the timers when something needs them (a connection on, or an exit
  // DNS restore or a split-DNS removal still to do) and none run or a
  // period changed, stops them when nothing does; nothing before bootstrap.
  void restartTimersIfNeeded();
  bool timersWanted() const;
  // The ping pass over the gateways.
  void pingTick();
  // The effective direct-to-internet networks: the direct list's networks
  // and the addresses of the direct domains, sorted, once each.
  std::vector<IPv4Network> directNetworks() const;
  // What a watchdog pass reads of the system before it checks, read off
  // the queue so that requests meanwhile do not wait for it.
  struct PassReadings {
    RoutingTable table;
    // The tunnel interfaces whose addresses the pass's checks look at.
    InterfaceAddressReadings addresses;
  };
  // The tunnel interfaces whose addresses the next pass's checks look at.
  std::vector<std::string> checkedTunnelInterfaces() const;
  // Starts the pass's readings on the queue's workers, side by side; the
  // pass runs on the queue once they are in.
  void takePassReadings(int staleRounds);
  // On the queue with the readings: runs the pass, or reads again when the
  // engine changed routes, DNS or sessions since they were started.
  void passReadingsArrived(PassReadings readings, std::int64_t changesAtStart,
                           std::int64_t generation, int staleRounds);
  // The pass itself over readings that are still what the engine left;
  // with `dnsReadingTaken` the DNS back end's reading for the pass serves it.
  void runPass(const PassReadings& readings, bool dnsReadingTaken);
  // Something the engine did may have changed what a pass reads: a pass
  // whose readings were started before it reads again.
  void noteSystemChange() { ++systemChanges_; }

  // --- DNS passes (dns_pass.cpp), gateway pauses (session_control.cpp),
  // the route probe (route_probe.cpp) ---
  void applyProxyBypass(bool force);
  HelperResponse pause(const UUID& id, const std::optional<GatewayPause>& pause);
  HelperResponse probe(const UUID& id);
  // Per-domain DNS of the running internal sessions and of the direct list.
  void applySplitDNS();
  // The reporting form used by the watchdog: the entries written again
  // and the resolver locations something else holds.
  struct SplitDNSReport {
    std::vector<SplitDNSEntry> rewritten;
    std::vector<std::string> foreignLocations;
  };
  SplitDNSReport applySplitDNSReport();
  // At most one entry per domain, the first wins: the internal sessions'
  // in configuration order, then the direct list's.
  std::vector<SplitDNSEntry> wantedSplitEntries() const;
  void resolveInParallel(bool force);

  // --- Domain addresses (domain_addresses.cpp) ---
  // Asks the session's due domains (all when forced) through its own DNS
  // server from its tunnel and records the answers before returning; nothing
  // unless its routes are active and it has a tunnel and a DNS server.
  void refreshDomainAddresses(InternalSession& session, bool force);
  // The addresses of the direct domains (list order), then of the learned
  // subdomains (name order), each once.
  std::vector<IPv4Address> directResolvedAddresses() const;
  // Drops the learned subdomains' expired addresses, and the subdomains
  // left without any or whose zone is no longer listed.
  void pruneDirectSubdomains(TimePoint now);

  // --- Direct answers (direct_answers.cpp) ---
  // On the queue: records the answers the relay handed over, routes their
  // new addresses and takes back the fast routes the plan does not want.
  void handleDirectAnswer();

  // Never changed after construction; readable from any thread.
  const EngineEnvironment environment_;
  const std::string version_;
  const std::shared_ptr<WorkQueue> queue_;
  const std::shared_ptr<LogCenter> logs_;
  EngineStateFiles stateFiles_;
  LedgerFile ledgerFile_;

  // Queue-confined state.
  PelorinConfiguration configuration_;
  SecretsBundle secrets_;
  std::optional<std::uint32_t> owner_;
  std::set<UUID> enabledIDs_;
  std::map<UUID, GatewayPause> gatewayPauses_;
  bool bootstrapped_ = false;
  RouteReconciler reconciler_;
  Ledger ledger_;

  // The watchdog's memory, the children launched in this run, the sessions'
  // hosts (they reach this engine), the internal sessions and the exit's
  // session with its checks (queue-confined; the hosts and the two before
  // them outlive the sessions, which hold them by reference).
  CheckLog checkLog_;
  TrackedProcesses trackedProcesses_;
  EngineInternalHost internalHost_{*this};
  EngineExitCheckHost exitCheckHost_{*this};
  EngineExitHost exitHost_{*this};
  std::shared_ptr<InternalSessions> internals_;
  std::shared_ptr<ExitSessions> exits_;
  // Made by `make`: their handlers hold the engine weakly.
  std::unique_ptr<EngineTimers> timers_;

  // Sessions and what they keep on the system (queue-confined).
  std::optional<PhysicalNetwork> physical_;
  std::map<DomainName, DomainResolution> directDomains_;
  std::map<DomainName, DirectSubdomain> directSubdomains_;
  std::vector<KernelRoute> foreignFullTunnel_;
  std::optional<std::string> proxyWarning_;
  // The exception list the proxy pass last applied, and when (on the
  // queue's monotonic clock): an unchanged list is applied again only
  // after 600 s, or when forced.
  std::vector<std::string> proxyEntries_;
  std::optional<Instant> lastProxyCheck_;
  std::set<DomainName> writtenResolvers_;
  SnapshotObserver snapshotObserver_;
  // The route and DNS passes (queue-confined).
  std::set<std::string> loggedNotes_;
  std::set<std::string> lastRouteFailures_;
  std::optional<UUID> lastExitID_;
  // Counts the route passes, so that a pass that follows another can tell
  // whether the table it was given is still the last one changed.
  std::int64_t routePasses_ = 0;
  // The engine's own changes of routes, DNS and sessions, counted so that a
  // watchdog pass can tell whether its readings still stand.
  std::int64_t systemChanges_ = 0;
  // A pass's readings are being taken (at most one at a time); the
  // generation moves when the timers are cancelled, which drops them.
  bool passReadingsInFlight_ = false;
  std::int64_t passGeneration_ = 0;
  std::map<DomainName, std::string> splitDNSFailures_;
  std::int64_t directLookupEpoch_ = 0;
  bool directLookupInFlight_ = false;
  std::optional<bool> directLookupPending_;
  bool directLookupChanged_ = false;
  // Set while a ledger save failed, so the next route pass writes it again.
  bool ledgerSaveFailed_ = false;
  // The split-DNS back end's reason it cannot serve, as last shown.
  std::optional<std::string> splitDNSWarning_;
  // When the split-DNS pass last removed the entries nobody wants; while the
  // back end cannot serve, the removal is tried again only after 300 s
  // (on the queue's monotonic clock).
  std::optional<Instant> splitDNSRemovalAt_;
  // Set while entries nobody wants are left because the back end could not
  // take them away: the watchdog keeps running until they are gone.
  bool splitDNSRemovalPending_ = false;
  static constexpr double kSplitDNSRemovalRetrySeconds = 300;
  static constexpr double kProxyRecheckSeconds = 600;
  // Shared with the relay's thread: what its fast path may route.
  LockedBox<std::optional<DirectFastPath>> directFastPath_;

  // Shared with the DNS relay's thread, under its own lock.
  LockedBox<std::vector<PendingDirectAnswer>> pendingDirect_;

  // Serialises a client's language switch with the write it posts, so the
  // file always ends up naming the language in force; guards
  // `helloLanguages_` too.
  std::mutex languageSwitch_;
  // The language each member's last hello asked for (one entry a user of
  // the computer), for when that member takes the service over.
  std::map<std::uint32_t, AppLanguage> helloLanguages_;
  // Language switches whose texts are not published yet: a snapshot asked
  // for meanwhile waits on the queue behind them.
  std::atomic<int> languagePublishes_ = 0;

  mutable std::mutex snapshotLock_;  // guards published_ and publishedUse_
  EngineSnapshot published_;
  // Whose connections the published snapshot shows, and whether one is on.
  struct ServiceUse {
    std::optional<std::uint32_t> owner;
    bool anyEnabled = false;
  };
  ServiceUse publishedUse_;
};

}  // namespace pelorin
