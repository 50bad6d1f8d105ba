#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/client/client_records.h"
#include "core/client/gateway_slots.h"
#include "core/client/private_relay_check.h"
#include "core/client/secrets_vault.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/dispatch/cancellation.h"
#include "core/dispatch/work_queue.h"
#include "core/drafts/direct_list_draft.h"
#include "core/drafts/exit_draft.h"
#include "core/drafts/profile_draft.h"
#include "core/drafts/save_outcome.h"
#include "core/protocol/engine_snapshot.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_transport.h"
#include "core/protocol/route_probe_report.h"
#include "core/protocol/secrets_change.h"
#include "core/store/configuration_load.h"
#include "core/sync/settings_document.h"
#include "core/sync/sync_status.h"

namespace pelorin {

class ServerSyncFiles;

// The agent's one client of the service, and the one owner of the user's
// configuration (profiles.json) and secrets (the vault) inside the agent.
//
// Everything runs on the agent's main queue: every public operation is
// called there, and every callback is called there. Operations that wait for
// the service, the vault or the sync take a callback, which they call
// exactly once when done; they interleave with each other at those waits.
// Blocking work (the vault) runs on the queue's worker pool; the transport
// never blocks its caller. Pacing (30 s between full configuration pushes,
// 60 s between pushes of an unchanged set of missing secrets, 300 s after a
// failed vault read) runs on the queue's monotonic clock, so a wall clock
// that steps back never stops a push, and a test on a VirtualWorkQueue runs
// minutes of pacing in milliseconds.
//
// Every change of the configuration or secrets keeps one order: validate;
// change the secrets cache and write it to the vault when a password or key
// changed; write profiles.json; publish the configuration; send the changed
// secret (`updateSecrets`), then the whole configuration
// (`applyConfiguration`); ask for a sync pass. A save counts once
// profiles.json is written; what the service says afterwards only adds
// notices, and the refresh brings the service in step later: a changed
// secret the service could not be reached for is sent again on every ready
// refresh until the service takes it.
class PelorinClient : public std::enable_shared_from_this<PelorinClient> {
 public:
  template <typename T>
  using Reply = std::function<void(T)>;
  using Done = std::function<void()>;

  // The fields observers are told about, after each change. Storing a value
  // equal to the present one tells nobody; changes of the notices and
  // pending toggles are always told.
  enum class Field : std::uint8_t {
    configuration,
    snapshot,
    link,
    pendingToggles,
    notices,
    secretsProblem,
    storageProblem,
    syncStatus,
    privateRelaySuspects,
  };
  using Observer = std::function<void(Field field)>;

  // A settings-sync pass: runs on the main queue, reports only through the
  // client's sync status and fields, and calls `done` when it is over.
  using SyncPass = std::function<void(PelorinClient& client, Done done)>;

  // What the client is built from.
  struct Parts {
    std::shared_ptr<HelperTransport> transport;
    std::shared_ptr<SecretsVault> vault;
    std::shared_ptr<ConfigurationStoring> store;
    std::shared_ptr<ServerSyncFiles> serverSync;  // none: the build syncs through no site
    std::function<std::string()> computerName;
    // The wall clock, for times that are shown or stored.
    std::function<TimePoint()> clock;
    // The system's name check for the private-relay check; none answers
    // nothing, as on Linux.
    PrivateRelayCheck::Resolve resolve = nullptr;
  };

  // At most this many notices are kept, newest last.
  static constexpr std::size_t kMaxNotices = 3;
  static constexpr double kResyncSeconds = 30;
  static constexpr double kSecretsPushSeconds = 60;
  static constexpr double kSecretsRetrySeconds = 300;
  // A switch that takes longer than this shows the service's state between.
  static constexpr double kSwitchRefreshSeconds = 0.3;

  // Loads profiles.json (on the calling thread). Sends nothing and starts
  // nothing: the owner starts runRefreshLoop. `queue` must outlive the
  // client and its transport's callbacks.
  static std::shared_ptr<PelorinClient> make(WorkQueue& queue, Parts parts);

  PelorinClient(const PelorinClient&) = delete;
  PelorinClient& operator=(const PelorinClient&) = delete;
  ~PelorinClient();

  // --- State -----------------------------------------------------------
  const PelorinConfiguration& configuration() const { return configuration_; }
  // The service's last snapshot (decorated by the gateway slots); none at
  // start and once the service speaks another protocol. A failed exchange
  // keeps it: it is then what is last known, not what runs now.
  const std::optional<EngineSnapshot>& snapshot() const { return snapshot_; }
  const HelperLink& link() const { return link_; }
  bool isReady() const { return link_.isReady(); }
  // Oldest first, at most kMaxNotices.
  const std::vector<ClientNotice>& notices() const { return notices_; }
  // Connections whose switch is in flight, with the state asked for.
  const std::map<UUID, bool>& pendingToggles() const { return pendingToggles_; }
  // Connected internal connections whose names a system-wide private relay
  // seems to take away (checked at most once a minute after a refresh).
  const std::set<UUID>& privateRelaySuspects() const { return privateRelaySuspects_; }
  // Why the vault could not be read, while it cannot.
  const std::optional<std::string>& secretsProblem() const { return secretsProblem_; }
  // Why profiles.json could not be read at start.
  const std::optional<std::string>& storageProblem() const { return storageProblem_; }
  // profiles.json could neither be read nor set aside: nothing is saved.
  bool storageLocked() const { return storageLocked_; }
  const ICloudSyncStatus& syncStatus() const { return syncStatus_; }
  // The agent's main queue, which the client runs on.
  WorkQueue& queue() const { return queue_; }
  // The queue's monotonic time; every pacing of the client uses it.
  Instant now() const;
  // The wall clock given at construction.
  TimePoint wallNow() const;
  std::string computerName() const;
  ServerSyncFiles* serverSync() const { return parts_.serverSync.get(); }

  // Registers an observer; the id removes it.
  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t id);

  // --- Request path and notices ------------------------------------------
  // Sends one request: `refused` with the service's text when it answered
  // `failure`, `unreachable` with the transport's text, else `accepted`.
  // The link is neither read nor changed.
  void send(HelperRequest request, Reply<SendOutcome> reply);
  // Appends a notice; an equal text already shown moves to the end with a
  // new id; only the last kMaxNotices stay.
  void postNotice(ClientNotice::Kind kind, std::string text);
  void dismissNotice(const UUID& id);
  // Observers are told only when it differs.
  void setConfiguration(PelorinConfiguration configuration);
  void attachGatewaySlots(std::shared_ptr<GatewaySlots> slots);

  // --- Commands --------------------------------------------------------
  // Switches a connection: pushes its missing secrets first when turning
  // it on, shows the service's state after 0.3 s when the switch is slow,
  // posts an error notice when the service refuses or cannot be reached,
  // and refreshes after the reply.
  void setEnabled(const UUID& id, bool on, Done done = nullptr);
  // Sets (a value) or removes (none) a pending mark of the gateway slots.
  void markPendingToggle(const UUID& id, std::optional<bool> value);
  using ProbeResult = std::variant<RouteProbeReport, ClientFailure>;
  void probe(const UUID& id, Reply<ProbeResult> reply);
  // Clears a connection's log, or the watchdog log without an id; false
  // (with an error notice) when the service did not.
  void clearLogs(std::optional<UUID> id, Reply<bool> reply);
  // Turns everything off when the agent quits, if the user asked for it
  // and the link is ready; the outcome is ignored.
  void disableAll(Done done);
  // Greets the service again before the next snapshot.
  void reconnect(Done done = nullptr);

  // --- Profiles and secrets --------------------------------------------
  void saveProfile(ProfileDraft draft, Reply<SaveOutcome> reply);
  void saveExit(ExitDraft draft, Reply<SaveOutcome> reply);
  void saveDirectList(DirectListDraft draft, Reply<SaveOutcome> reply);
  // Trusts exactly the certificate the service last reported for the
  // profile, then turns the connection on, unless `turnOn` is false (the
  // caller then switches it on its own way, as through the gateway slots).
  void trustCertificate(const UUID& id, std::string expectedSHA256, Reply<SaveOutcome> reply,
                        bool turnOn = true);
  // Applies the change to a copy (watchdog periods clamped) and saves it
  // when it differs; a failed save posts an error notice.
  void updateConfiguration(std::function<void(PelorinConfiguration&)> change, Done done = nullptr);
  // The same, giving the save's own outcome (`saved` also when nothing
  // changed): its failure is the caller's to tell, whatever notices come
  // after it.
  void updateConfiguration(std::function<void(PelorinConfiguration&)> change,
                           Reply<SaveOutcome> reply);
  // Removes the connection, its sync entries and its secrets.
  void deleteConnection(const UUID& id, Done done = nullptr);

  // --- Link and refresh ------------------------------------------------
  // Refreshes every `intervalSeconds` until the token is cancelled, then
  // calls `done`. Each round first moves a legacy direct list into the own
  // set "Мои записи" (unless profiles.json is locked).
  void runRefreshLoop(double intervalSeconds, CancellationToken token, Done done = nullptr);
  // Greets the service while the link is not ready, asks for a snapshot,
  // stores it and pushes what the service lacks.
  void refresh(Done done = nullptr);
  void pushConfigurationIfStale(const std::string& serviceDigest, Done done);
  void pushMissingSecrets(std::vector<UUID> ids, bool force, Done done);

  // --- Save path and secrets cache -------------------------------------
  // The one save path: writes profiles.json, publishes, tells the service,
  // asks for a sync pass.
  void saveConfiguration(PelorinConfiguration configuration, std::optional<SecretsChange> change,
                         Reply<SaveOutcome> reply);
  // The cached bundle, read from the vault the first time (and when
  // forced); none when the vault cannot be read (`secretsProblem` says
  // why). Readers at the same time share one read; a forced read never
  // throws away changes the vault has not stored yet.
  void loadSecrets(bool force, Reply<std::optional<SecretsBundle>> reply);
  // Writes the cache to the vault; writers at the same time share one
  // write-back loop. An error text when it failed.
  void persistSecrets(Reply<std::optional<std::string>> reply);
  // None only when no bundle can be read; empty secrets when the bundle
  // holds nothing for the id.
  void internalSecrets(const UUID& id, Reply<std::optional<InternalSecrets>> reply);
  void exitSecrets(const UUID& id, Reply<std::optional<ExitSecrets>> reply);
  // Reads the vault again; whether a bundle is available.
  void reloadSecrets(Reply<bool> reply);
  // Changes one secret in the cache and writes it back; on failure the
  // cache gets its old value back (unless a newer change came in).
  void setInternalPassword(const UUID& id, std::string password,
                           Reply<std::optional<std::string>> reply);
  void setExitSecrets(const UUID& id, ExitSecrets secrets, Reply<std::optional<std::string>> reply);

  // --- Settings file export and import ---------------------------------
  // The bytes of a settings file with the configuration and every password
  // and key, stamped `exportedAt`; never a file without the secrets: a vault
  // that cannot be read fails the export.
  using ExportResult = std::variant<std::string, ClientFailure>;
  void exportSettings(TimePoint exportedAt, Reply<ExportResult> reply);
  // Makes a read settings file the configuration of the service and of the
  // agent. The service takes it first (`replaceAll`, which turns every
  // connection off); nothing changes here unless it did. `problem` is none
  // when every step worked, else one text for the user, which says whether
  // the settings were replaced (`replaced`: the service took them and the
  // agent switched to them, even if profiles.json or the vault failed).
  struct ImportResult {
    bool replaced = false;
    std::optional<std::string> problem;
  };
  void importSettings(SettingsDocument document, Reply<ImportResult> reply);

  // --- Settings sync ---------------------------------------------------
  // Asks for a sync pass and calls `done` when the sync loop has finished;
  // requests that come during a pass cost one more pass, not one each.
  void syncNow(bool replace, bool immediately, Done done = nullptr);
  // Installs the sync pass (the settings sync fills it in); without one a
  // pass only turns the status off when sync is off.
  void setSyncPass(SyncPass pass) { syncPass_ = std::move(pass); }
  // Called by the sync after it changed the configuration (the agent's
  // model installs it).
  void setOnCloudReconcile(std::function<void(Done done)> callback) {
    onCloudReconcile_ = std::move(callback);
  }
  const std::function<void(Done done)>& onCloudReconcile() const { return onCloudReconcile_; }
  void setSyncStatus(ICloudSyncStatus status);
  // Writes the configuration to profiles.json and publishes it without
  // telling the service (a sync pass tells it its own way). Nothing is
  // written while profiles.json is locked; a failed write posts an error
  // notice. Whether it was written.
  bool storeConfiguration(PelorinConfiguration configuration);
  // The secrets a sync pass merged; persistSecrets writes them back.
  void setSecretsCache(SecretsBundle bundle) { secretsCache_ = std::move(bundle); }
  bool secretsDirty() const { return secretsDirty_; }
  bool secretsPersisting() const { return secretsPersisting_; }

  // What the sync pass keeps in the client between passes.
  struct SyncBookkeeping {
    std::optional<Instant> serverNextPoll;  // the site is not polled before it
    std::int64_t serverConflictRetries = 0;
    bool replacePending = false;  // the next pass replaces the shared copy
  };
  SyncBookkeeping& syncBookkeeping() { return sync_; }
  // The secrets as cached, without reading the vault.
  const std::optional<SecretsBundle>& secretsCache() const { return secretsCache_; }
  std::optional<Instant> secretsFailedAt() const { return secretsFailedAt_; }
  std::optional<Instant> secretsSaveFailedAt() const { return secretsSaveFailedAt_; }

 private:
  struct SecretsRead;
  using ExchangeDone = std::function<void(HelperTransportResult result)>;

  PelorinClient(WorkQueue& queue, Parts parts);
  void load();
  void tell(Field field);
  void setLink(HelperLink link);
  void setSnapshot(std::optional<EngineSnapshot> snapshot);
  // Starts the private-relay check when none runs and a minute has passed.
  void checkPrivateRelay();
  void setSecretsProblem(std::optional<std::string> problem);

  // Sends through the transport; the result comes back on the queue.
  void exchange(HelperRequest request, ExchangeDone done);
  void linkFailed(std::string text);
  void wrongAnswer();
  void requestSnapshot(Done done);
  void applySnapshot(EngineSnapshot snapshot, Done done);
  // Sends again the changed secrets the service could not be reached for.
  void pushUnsentSecrets(Done done);
  const std::string& localDigest();

  void finishSecretsRead(const std::shared_ptr<SecretsRead>& read,
                         std::variant<SecretsBundle, std::string> result);
  void persistStep();
  void finishPersist(std::optional<std::string> error);
  // Saves a configuration whose secret was already written to the vault;
  // when profiles.json is not written, the cache and vault get `previous`
  // back.
  template <typename Secret>
  void saveWithSecret(PelorinConfiguration configuration, SecretsChange change, const UUID& id,
                      std::optional<Secret> previous, Secret written, Reply<SaveOutcome> reply);
  void syncLoop();
  void runSyncPass(Done done);
  // The import's steps after the service took the document.
  void adoptImport(SettingsDocument document, Reply<ImportResult> reply);

  WorkQueue& queue_;
  Parts parts_;

  PelorinConfiguration configuration_;
  std::optional<EngineSnapshot> snapshot_;
  HelperLink link_;
  std::map<UUID, bool> pendingToggles_;
  std::vector<ClientNotice> notices_;
  std::optional<std::string> secretsProblem_;
  std::optional<std::string> storageProblem_;
  ICloudSyncStatus syncStatus_;
  bool storageLocked_ = false;

  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 1;
  std::shared_ptr<GatewaySlots> gatewaySlots_;

  std::optional<std::string> localDigest_;  // of configuration_, once computed
  std::optional<Instant> lastResync_;
  // Whether this user's configuration is to take the service over once the
  // service holds another user's connections with none of them on: from the
  // start until the service holds this user's, and again when the user turns
  // a connection on. While another user's connection is on nothing is sent.
  bool serviceWanted_ = true;
  std::set<UUID> privateRelaySuspects_;
  std::optional<Instant> lastRelayCheck_;
  bool relayCheckRunning_ = false;
  std::optional<std::pair<std::set<UUID>, Instant>> lastSecretsPush_;
  std::set<UUID> unsentSecrets_;

  std::optional<SecretsBundle> secretsCache_;
  std::optional<Instant> secretsFailedAt_;
  std::shared_ptr<SecretsRead> secretsLoading_;
  bool secretsPersisting_ = false;
  std::vector<Reply<std::optional<std::string>>> persistWaiters_;
  bool secretsDirty_ = false;
  std::optional<Instant> secretsSaveFailedAt_;

  SyncBookkeeping sync_;
  bool reconcileRunning_ = false;
  bool reconcileAgain_ = false;
  std::vector<Done> syncWaiters_;
  SyncPass syncPass_;
  std::function<void(Done done)> onCloudReconcile_;
};

}  // namespace pelorin
