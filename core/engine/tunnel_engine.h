#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/direct_answers.h"
#include "core/engine/domain_resolution.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state_files.h"
#include "core/engine/exit_session.h"
#include "core/engine/internal_session.h"
#include "core/engine/locked_box.h"
#include "core/engine/services/ledger.h"
#include "core/engine/services/mask_relaying.h"
#include "core/engine/services/route_reconciler.h"
#include "core/log/log_center.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"
#include "core/platform/process_launching.h"
#include "core/platform/routing_table.h"
#include "core/protocol/engine_snapshot.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"
#include "core/text/app_language.h"

namespace pelorin {

// The daemon's engine: the one object that owns every connection and every
// change the system makes to the computer's routes, DNS and processes.
//
// Queue discipline. One serial work queue, given by the daemon, carries
// every change of engine state: request handlers, timer ticks, events,
// bootstrap, shutdown, cleanup and the results of blocking work. Every field
// below is read and written only on that queue, with three exceptions: the
// published snapshot (under `snapshotLock_`), the two lock boxes shared with
// the DNS relay's thread, and the immutable environment, version, queue and
// log centre. Blocks posted by the public entries hold the engine strongly
// until they ran; timers, the relay's handler and the results of blocking
// work hold it weakly and do nothing once it is gone.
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

  static constexpr std::int64_t kDirectSubdomainLimit = 512;

  // Prepares the engine and starts nothing: no file is read or written, no
  // command runs, no timer, session or event source starts, the language
  // stays. Last, it installs the DNS relay's direct-answer handler, which
  // holds the engine weakly. `makeMask` is how the exit obtains each masking
  // relay; empty: the core's relay.
  static std::shared_ptr<TunnelEngine> make(EngineEnvironment environment,
                                            std::shared_ptr<LogCenter> logs, std::string version,
                                            std::shared_ptr<WorkQueue> queue,
                                            MaskFactory makeMask = {});

  // The core's relays: a new WireGuardMaskRelay with rebinding on for every
  // call.
  static MaskFactory defaultMaskFactory();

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
  // answered with a failure when it is dropped. Any thread may call it.
  void submit(HelperRequest request, Reply reply);

  // The platform's events, from any thread; each posts one block.
  void networkChanged();
  void powerEvent();

  // Cancels the timers and restores the system, keeping the enabled
  // connections for the next start; then calls the completion on the queue.
  void shutdown(Completion completion);
  // Cleanup mode: creates the state directory, undoes what the previous
  // run's ledger records, then calls the completion on the queue. Starts no
  // session and no timer.
  void cleanup(Completion completion);

  // The last published snapshot (the empty one before the first publish).
  EngineSnapshot publishedSnapshot() const;

  const EngineEnvironment& environment() const { return environment_; }
  const std::string& version() const { return version_; }
  // The factor of every delay the engine schedules: its queue's.
  double delayScale() const { return queue_->delayScale(); }

  // --- On the engine's queue only ---------------------------------------

  // One request other than `hello` and `snapshot`, answered.
  HelperResponse handle(const HelperRequest& request);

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

  // Stops the watchdog, ping and monitor timers.
  void cancelTimers();

 private:
  friend struct TunnelEngineTestAccess;

  TunnelEngine(EngineEnvironment environment, std::shared_ptr<LogCenter> logs, std::string version,
               std::shared_ptr<WorkQueue> queue, MaskFactory makeMask);

  // Answers `hello` on the caller's thread.
  HelperResponse answerHello(const HelperRequest::Hello& hello);
  std::string publishedDigest() const;
  // The lock step of a publish: replaces `published_` as a whole, then tells
  // the observer, outside the lock.
  void storePublished(EngineSnapshot snapshot);

  void bootstrap();
  void handleNetworkChange();
  void handlePowerEvent();
  HelperResponse clearLogs(const std::optional<UUID>& id);

  // Work that later engine parts carry out (start, recovery, restore,
  // events, request handlers); engine_hooks.cpp holds what is there so far.
  void recoverPreviousRun();
  void restoreSystem(bool forgetEnabled);
  void physicalNetworkChanged();
  void handleWake();
  void applyProxyBypass(bool force);
  void reassertExitSystemSettings(ExitSession& exit);
  void acceptDirectAnswer(const DNSDirectAnswer& answer);
  void handleDirectAnswer();
  HelperResponse applyConfiguration(const PelorinConfiguration& configuration);
  HelperResponse stageRemote(const PelorinConfiguration& configuration,
                             const SecretsBundle& secrets);
  HelperResponse updateSecrets(const std::vector<SecretsChange>& changes);
  HelperResponse replaceAll(const PelorinConfiguration& configuration,
                            const SecretsBundle& secrets);
  HelperResponse setEnabled(const UUID& id, bool enabled);
  HelperResponse pause(const UUID& id, const std::optional<GatewayPause>& pause);
  HelperResponse disableAll();
  HelperResponse probe(const UUID& id);
  HelperResponse prepareUninstall();

  // Never changed after construction; readable from any thread.
  const EngineEnvironment environment_;
  const std::string version_;
  const std::shared_ptr<WorkQueue> queue_;
  const std::shared_ptr<LogCenter> logs_;
  const MaskFactory makeMask_;
  EngineStateFiles stateFiles_;

  // Queue-confined state.
  PelorinConfiguration configuration_;
  SecretsBundle secrets_;
  std::set<UUID> enabledIDs_;
  std::map<UUID, GatewayPause> gatewayPauses_;
  std::map<UUID, InternalSession> internals_;
  std::optional<ExitSession> exit_;
  std::optional<PhysicalNetwork> physical_;
  RouteReconciler reconciler_;
  Ledger ledger_;
  std::map<DomainName, DomainResolution> directDomains_;
  std::map<DomainName, DirectSubdomain> directSubdomains_;
  std::int64_t directSubdomainLimit_ = kDirectSubdomainLimit;
  bool directLookupInFlight_ = false;
  std::optional<bool> directLookupPending_;
  std::int64_t directLookupEpoch_ = 0;
  bool directLookupChanged_ = false;
  bool directLookupsInline_ = false;
  std::vector<KernelRoute> foreignFullTunnel_;
  std::optional<std::string> proxyWarning_;
  std::optional<TimePoint> lastProxyCheck_;
  std::vector<std::string> proxyEntries_;
  std::set<std::string> loggedNotes_;
  std::set<DomainName> writtenResolvers_;
  std::optional<std::string> splitDNSWarning_;
  RepeatingTimer watchdogTimer_;
  RepeatingTimer pingTimer_;
  RepeatingTimer monitorTimer_;
  bool bootstrapped_ = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> timerPeriods_;  // watchdog, ping seconds
  std::map<std::int32_t, std::shared_ptr<ManagedProcess>> trackedProcesses_;
  bool exitDNSRunning_ = false;
  std::optional<std::string> exitSharingNATInterface_;
  std::vector<IPv4Address> sharedDNSAddresses_;
  std::set<IPv4Address> sharedDNSFailures_;
  std::optional<TimePoint> dnsQueryLoggedAt_;
  std::optional<TimePoint> exitDNSRestoreRetriedAt_;
  std::optional<TimePoint> dnsSummaryAt_;
  std::int64_t dnsSummaryFailures_ = 0;
  std::int64_t dnsSummarySlow_ = 0;

  // Shared with the DNS relay's thread, each under its own lock.
  LockedBox<std::optional<DirectFastPath>> directFastPath_;
  LockedBox<std::vector<PendingDirectAnswer>> pendingDirect_;

  // Serialises a client's language switch with the write it posts, so the
  // file always ends up naming the language in force.
  std::mutex languageSwitch_;

  mutable std::mutex snapshotLock_;  // guards published_ only
  EngineSnapshot published_;
  SnapshotObserver snapshotObserver_;
};

}  // namespace pelorin
