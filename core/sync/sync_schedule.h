#pragma once

#include <optional>

#include "core/base/time_point.h"
#include "core/config/icloud_sync_book.h"
#include "core/sync/sync_http_transport.h"

namespace pelorin {

// When the client's sync passes run: an unforced site pass at most every
// 60 s, counted from the start of the last site pass; requests during a pass
// coalesce into one more; at most three immediate re-runs after upload
// conflicts in a row. Deleting the site data holds passes off until it ends.
// Not thread-safe: the client keeps it on its main executor.
class SyncSchedule {
 public:
  static constexpr double kSitePollSeconds = 60;
  static constexpr int kMaxConflictRetries = 3;

  // A pass is asked for. True when one should run (now, or after the
  // running one). A replace request is kept for the next pass; with sync
  // off no pass runs and a pending replace is dropped.
  bool request(const ICloudSyncBook& book, bool replace, bool force, TimePoint now);

  // The pass loop: whether to run another pass now. Takes the request.
  bool takeNextPass();
  // A site pass starts: the next unforced one waits 60 s.
  void sitePassStarted(TimePoint now) { nextSitePoll_ = now + Seconds(kSitePollSeconds); }
  // The replace flag for this pass; cleared once taken.
  bool takeReplace();
  void dropReplace() { replacePending_ = false; }

  // An upload went up, or failed: a conflict runs the pass again at once,
  // up to three times in a row.
  void uploadSucceeded() { conflictRetries_ = 0; }
  void uploadFailed(const std::exception& error);

  // Sync was turned on or off: the next site pass may run at once.
  void reset();

  // Deleting the site data: no pass starts while it runs.
  void holdOff() { heldOff_ = true; }
  void release() { heldOff_ = false; }
  bool heldOff() const { return heldOff_; }

  int conflictRetries() const { return conflictRetries_; }
  bool replacePending() const { return replacePending_; }

 private:
  std::optional<TimePoint> nextSitePoll_;
  int conflictRetries_ = 0;
  bool again_ = false;
  bool replacePending_ = false;
  bool heldOff_ = false;
};

}  // namespace pelorin
