// The published snapshot, who may see what of it, and the language its
// texts are worded in.

#include "core/engine/publish/engine_publisher.h"

#include <utility>

#include "core/text/l10n.h"

namespace pelorin {

EnginePublisher::EnginePublisher(EnginePublisherHost& host, const EngineState& state,
                                 EngineEnvironment environment, std::shared_ptr<LogCenter> logs,
                                 std::string version, std::shared_ptr<WorkQueue> queue)
    : host_(host),
      state_(state),
      environment_(std::move(environment)),
      logs_(std::move(logs)),
      version_(std::move(version)),
      queue_(std::move(queue)) {
  // Gives readers a time and a version even before the first publish.
  published_.generatedAt = environment_.clock();
  published_.helperVersion = version_;
}

EngineSnapshot EnginePublisher::publishedSnapshot() const {
  std::lock_guard guard(snapshotLock_);
  return published_;
}

// Goes by the owner stored with the last snapshot, not the engine's current one, so it can be
// asked off the queue. While there is no owner everyone passes.
bool EnginePublisher::isPublishedOwner(std::uint32_t peerUID) const {
  std::lock_guard guard(snapshotLock_);
  return peerUID == kRootUID || !publishedUse_.owner || *publishedUse_.owner == peerUID;
}

EngineSnapshot EnginePublisher::publishedSnapshot(std::uint32_t peerUID) const {
  // The owner and the snapshot are read under one lock, so the decision belongs to the very
  // snapshot that is returned.
  std::lock_guard guard(snapshotLock_);
  if (peerUID == kRootUID || !publishedUse_.owner || *publishedUse_.owner == peerUID)
    return published_;
  // The service and the network only: nothing that names the owner's
  // connections, their domains or their settings.
  EngineSnapshot shown;
  shown.generatedAt = published_.generatedAt;
  shown.helperVersion = published_.helperVersion;
  shown.physical = published_.physical;
  shown.foreignFullTunnel = published_.foreignFullTunnel;
  shown.proxyWarning = published_.proxyWarning;
  // Another user learns only whether something is enabled, not what.
  shown.otherUser = publishedUse_.anyEnabled ? OtherUserUse::active : OtherUserUse::idle;
  return shown;
}

std::string EnginePublisher::publishedDigest(std::uint32_t peerUID) const {
  std::lock_guard guard(snapshotLock_);
  // Another user gets an empty digest, in line with the reduced snapshot, which carries none of
  // the owner's configuration.
  if (peerUID != kRootUID && publishedUse_.owner && *publishedUse_.owner != peerUID) return "";
  return published_.configurationDigest;
}

void EnginePublisher::storePublished(EngineSnapshot snapshot) {
  std::lock_guard guard(snapshotLock_);
  published_ = std::move(snapshot);
  // Replaced under the same lock as the snapshot, so readers never pair a new snapshot with an old
  // owner. It reads the engine's state, which the lock does not guard.
  publishedUse_ = ServiceUse{state_.owner, !state_.enabledIDs.empty()};
}

void EnginePublisher::setSnapshotObserver(SnapshotObserver observer) {
  // The observer is set on the queue because publish() reads it without a lock. The block captures
  // by reference, so it has to finish before this call returns.
  queue_->runSync([&] { snapshotObserver_ = std::move(observer); });
}

void EnginePublisher::publish() {
  EngineSnapshot snapshot = makeSnapshot();
  if (!snapshotObserver_) {
    storePublished(std::move(snapshot));
    return;
  }
  // Stored before the observer is called, and the lock is free again by then, so an observer that
  // asks for the snapshot gets this one.
  storePublished(snapshot);
  snapshotObserver_(snapshot);
}

// Root's wish is not remembered but still switches the language, as root passes the owner test.
// Other users' wishes are kept even when they do not own the service, for followOwnersLanguage to
// find later. The lock ends with its block because switchLanguage takes it again.
void EnginePublisher::helloAsked(std::uint32_t peerUID, AppLanguage wanted) {
  const bool owns = isPublishedOwner(peerUID);
  if (peerUID != kRootUID) {
    std::lock_guard guard(languageSwitch_);
    helloLanguages_[peerUID] = wanted;
  }
  if (owns) switchLanguage(wanted);
}

void EnginePublisher::switchLanguage(AppLanguage wanted) {
  // Held over both the comparison and the change, so two callers wanting the same language cause
  // one switch.
  std::lock_guard guard(languageSwitch_);
  const AppLanguage previous = L10n::language();
  if (wanted == previous) return;
  L10n::setLanguage(wanted);
  // The texts made before are remade and published in the new language.
  ++languagePublishes_;
  host_.post([this, previous, wanted] {
    host_.saveLanguage(wanted);
    rewordTexts(previous, wanted);
    // At once, not at the block's end: `submit` answers snapshots off the
    // queue in the new language once the count drops.
    if (state_.bootstrapped) publish();
    --languagePublishes_;
  });
}

// Applies what the present owner asked for in an earlier hello, perhaps before owning the service.
// With no owner or no such hello the language stays as it is.
void EnginePublisher::followOwnersLanguage() {
  const std::optional<std::uint32_t> owner = state_.owner;
  if (!owner) return;
  std::optional<AppLanguage> wanted;
  {
    std::lock_guard guard(languageSwitch_);
    const auto found = helloLanguages_.find(*owner);
    if (found != helloLanguages_.end()) wanted = found->second;
  }
  if (wanted) switchLanguage(*wanted);
}

}  // namespace pelorin
