#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/dispatch/work_queue.h"
#include "core/engine/engine_environment.h"
#include "core/engine/engine_state.h"
#include "core/engine/publish/engine_publisher_host.h"
#include "core/log/log_center.h"
#include "core/protocol/engine_snapshot.h"
#include "core/text/app_language.h"

namespace pelorin {

// The snapshot clients read and the language its texts are worded in.
// Built from the engine's state on its queue, the snapshot is stored whole
// under the snapshot lock, from where any thread reads it; the language is
// the one the owner's last hello asked for.
//
// Threading. `snapshotLock_` guards `published_` and `publishedUse_`: a
// publish replaces both at once, and a read takes a copy. `languageSwitch_`
// serialises a language switch with the write it posts, so the file always
// ends up naming the language in force, and guards `helloLanguages_`.
// `languagePublishes_` counts switches whose texts are not published yet.
// The observer and everything the snapshot is built from are queue-confined.
class EnginePublisher {
 public:
  using SnapshotObserver = std::function<void(const EngineSnapshot& snapshot)>;

  // The user id that acts as the owner of every service.
  static constexpr std::uint32_t kRootUID = EngineState::kRootUID;

  // Holds the empty snapshot of this moment and `version` until the first
  // publish.
  // Reads the engine's shared `state`, which outlives it.
  EnginePublisher(EnginePublisherHost& host, const EngineState& state,
                  EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
                  std::string version, std::shared_ptr<WorkQueue> queue);

  EnginePublisher(const EnginePublisher&) = delete;
  EnginePublisher& operator=(const EnginePublisher&) = delete;

  // --- Any thread (engine_publisher.cpp) ---
  // The last published snapshot (the empty one before the first publish).
  EngineSnapshot publishedSnapshot() const;
  // The same as the user `peerUID` may see it: for a user who is not the
  // owner, without the owner's connections (EngineSnapshot::otherUser).
  EngineSnapshot publishedSnapshot(std::uint32_t peerUID) const;
  // Whether the user may see and act on the published connections.
  bool isPublishedOwner(std::uint32_t peerUID) const;
  // The published configuration's digest, empty for a user who is not the
  // owner.
  std::string publishedDigest(std::uint32_t peerUID) const;
  // Whether the texts of a language switch are still to be published: a
  // snapshot asked for meanwhile waits on the queue behind them.
  bool textsPending() const { return languagePublishes_.load() != 0; }
  // A hello asked for `wanted`: kept for when its user (other than root)
  // takes the service over, and switched to at once when the user owns the
  // published connections.
  void helloAsked(std::uint32_t peerUID, AppLanguage wanted);
  // Renders every text from now on in `wanted` and posts the language
  // file's write, the rewording of the texts kept and a publish; nothing
  // when it is the language in force.
  void switchLanguage(AppLanguage wanted);
  // Called on the queue, outside the snapshot lock, after every publish.
  // Set it from outside the queue, before the engine starts; nothing in the
  // daemon sets one.
  void setSnapshotObserver(SnapshotObserver observer);

  // --- On the engine's queue only ---
  // Builds the snapshot, stores it as the published one, then tells the
  // observer.
  void publish();
  // The lock step of a publish: replaces the published snapshot as a whole,
  // with whose connections it shows.
  void storePublished(EngineSnapshot snapshot);
  // The snapshot of the engine's state now; changes nothing
  // (engine_snapshot_builder.cpp).
  EngineSnapshot makeSnapshot() const;
  // The texts the sessions and the service keep for the snapshot, made in
  // `from`, remade in `to` (engine_snapshot_builder.cpp).
  void rewordTexts(AppLanguage from, AppLanguage to);
  // Once a member became the owner: the texts follow the language that
  // member's last hello asked for, if it named one.
  void followOwnersLanguage();

 private:
  EnginePublisherHost& host_;
  const EngineState& state_;
  const EngineEnvironment environment_;
  const std::shared_ptr<LogCenter> logs_;
  const std::string version_;
  const std::shared_ptr<WorkQueue> queue_;

  // Queue-confined.
  SnapshotObserver snapshotObserver_;

  std::mutex languageSwitch_;
  // The language each member's last hello asked for (one entry a user of
  // the computer), for when that member takes the service over.
  std::map<std::uint32_t, AppLanguage> helloLanguages_;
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
