#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/locked_box.h"
#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/direct_answers.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state_files.h"
#include "core/engine/ledger_file.h"
#include "core/engine/services/ledger.h"
#include "core/engine/services/route_reconciler.h"
#include "core/log/log_center.h"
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
  // Any thread may call it.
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
  //
  // Both call their completion exactly once, so the daemon's wait always
  // ends: when the queue no longer runs the block (it is shutting down), the
  // completion is called as the block goes, on the thread that lets go of it
  // (within this call when the queue refuses the block), with nothing done.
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

  // Stops the engine's timers (the watchdog, ping and monitor timers once
  // they join the engine).
  void cancelTimers();

  // Writes `ledger` with its routes taken from the reconciler (installed and
  // still to be removed, in route order). False when the file could not be
  // written: reported once per distinct error, retried by the next call.
  bool saveLedger();
  // The previous run's ledger; a damaged file is set aside and reported,
  // and reads as the empty ledger.
  Ledger loadLedger();

 private:
  friend struct TunnelEngineTestAccess;

  TunnelEngine(EngineEnvironment environment, std::shared_ptr<LogCenter> logs, std::string version,
               std::shared_ptr<WorkQueue> queue);

  // Answers `hello` on the caller's thread.
  HelperResponse answerHello(const HelperRequest::Hello& hello);
  std::string publishedDigest() const;
  // The lock step of a publish: replaces `published_` as a whole.
  void storePublished(EngineSnapshot snapshot);

  void bootstrap();
  void handleNetworkChange();
  void handlePowerEvent();
  HelperResponse clearLogs(const std::optional<UUID>& id);

  // On the relay's thread: hands the answer to the queue.
  void acceptDirectAnswer(const DNSDirectAnswer& answer);

  // The handlers that are not built yet (handlers_not_built_yet.cpp):
  // recovery, restore, the network and wake passes, direct answers and the
  // requests other than `hello`, `snapshot` and `clearLogs`.
  void recoverPreviousRun();
  void restoreSystem(bool forgetEnabled);
  void physicalNetworkChanged();
  void handleWake();
  void applyProxyBypass(bool force);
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
  EngineStateFiles stateFiles_;
  LedgerFile ledgerFile_;

  // Queue-confined state.
  PelorinConfiguration configuration_;
  SecretsBundle secrets_;
  std::set<UUID> enabledIDs_;
  std::map<UUID, GatewayPause> gatewayPauses_;
  bool bootstrapped_ = false;
  RouteReconciler reconciler_;
  Ledger ledger_;

  // Shared with the DNS relay's thread, under its own lock.
  LockedBox<std::vector<PendingDirectAnswer>> pendingDirect_;

  // Serialises a client's language switch with the write it posts, so the
  // file always ends up naming the language in force.
  std::mutex languageSwitch_;

  mutable std::mutex snapshotLock_;  // guards published_ only
  EngineSnapshot published_;
};

}  // namespace pelorin
