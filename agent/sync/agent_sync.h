#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/client/pelorin_client.h"
#include "core/sync/server_sync_files.h"

namespace pelorin {

// Settings sync through the site, inside the agent's daemon client: the
// pass that the client's sync loop runs (installed with setSyncPass), and
// the operations that turn site sync on and off and delete the site copy.
//
// Lives on the client's main queue; the site and the vault are reached on
// the queue's workers, never blocking it. A pass reads the site copy,
// merges it with the configuration and secrets, stores what changed, tells
// the service (`stageRemote`) when connections came from the site, and
// uploads the merged document over the revision it read. Passes never
// overlap (the client's loop runs them one at a time); deleting the site
// copy holds passes off and makes a pass in flight end before it uploads.
class AgentSync : public std::enable_shared_from_this<AgentSync> {
 public:
  template <typename T>
  using Reply = std::function<void(T)>;
  using Done = std::function<void()>;

  // An unforced site pass runs at most this often.
  static constexpr double kSitePollSeconds = 60;
  // Upload conflicts in a row that run the pass again at once.
  static constexpr std::int64_t kMaxConflictRetries = 3;

  // Makes the sync for the client and installs its pass. The client keeps
  // the pass, which holds the sync; the sync holds the client weakly.
  static std::shared_ptr<AgentSync> install(const std::shared_ptr<PelorinClient>& client);

  // Turns site sync on with this device's key (made when the site holds no
  // data yet), or with the recovery code of another device; on success the
  // book takes part (every connection when it never did) and a pass runs
  // before the reply.
  void enableServerSync(Reply<ServerSyncSetup> reply);
  void acceptRecoveryCode(std::string code, Reply<ServerSyncSetup> reply);
  // Turns sync off; the book keeps its lists and stamps.
  void disableSync(Done done);
  // Deletes the site copy and turns sync off here; the failure's text when
  // the site did not delete it (sync then stays on).
  void deleteSyncData(Reply<std::optional<std::string>> reply);

  // Whether a deletion of the site copy is running.
  bool deleting() const { return deleting_; }
  // Whether this device holds a sync key, as last seen by a pass or a set-up
  // (the key store is never read on the main queue).
  bool hasKey() const { return hasKey_; }
  // Reads again, off the main queue, whether a sync key is stored (once the
  // key store can be read without waiting).
  void refreshKey();
  // This device's recovery code, read off the main queue; none without
  // site sync or without a key.
  void recoveryCode(Reply<std::optional<std::string>> reply);

 private:
  explicit AgentSync(std::weak_ptr<PelorinClient> client) : client_(std::move(client)) {}

  struct Pass;
  void runPass(PelorinClient& client, Done done);
  void afterRead(const std::shared_ptr<Pass>& pass, SyncFileState state);
  void afterUpload(const std::shared_ptr<Pass>& pass, std::exception_ptr failure);
  void finishPass(const std::shared_ptr<Pass>& pass);
  // Runs one set-up step of site sync off the main queue, then turns on.
  void setUpServerSync(std::function<ServerSyncSetup(ServerSyncFiles&)> step,
                       Reply<ServerSyncSetup> reply);
  void turnedOn(ServerSyncSetup setup, Reply<ServerSyncSetup> reply);
  void turnOff(Done done);

  std::weak_ptr<PelorinClient> client_;
  bool deleting_ = false;
  bool hasKey_ = false;
  // Raised whenever sync is turned on or off, or the site copy is deleted:
  // a pass that began before it uploads nothing.
  std::uint64_t generation_ = 0;
};

// The phase's name in the agent's state ("agreed", "waitingUpload"...);
// a cloud drive that is off shows as "off".
const char* syncPhaseName(SyncPhase::Kind kind);

}  // namespace pelorin
