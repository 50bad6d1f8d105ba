/*
 * Decides whether a sync pass may run. request() and a conflicting upload set again_, which
 * takeNextPass() consumes; a hold-off leaves it set, so the request waits instead of being lost.
 */
#include "core/sync/sync_schedule.h"

namespace pelorin {

bool SyncSchedule::request(const ICloudSyncBook& book, bool replace, bool force, TimePoint now) {
  if (!book.enabled) {
    replacePending_ = false;
    return false;
  }
  if (replace) replacePending_ = true;
  const bool site = book.transport == SyncTransportKind::server;
  // A poll due exactly at now goes through.
  if (site && !force && nextSitePoll_ && *nextSitePoll_ > now) return false;
  again_ = true;
  return true;
}

bool SyncSchedule::takeNextPass() {
  if (!again_ || heldOff_) return false;
  again_ = false;
  return true;
}

bool SyncSchedule::takeReplace() {
  const bool replace = replacePending_;
  replacePending_ = false;
  return replace;
}

void SyncSchedule::uploadFailed(const std::exception& error) {
  const auto* server = dynamic_cast<const SyncServerError*>(&error);
  if (server && server->kind() == SyncServerError::Kind::conflict &&
      conflictRetries_ < kMaxConflictRetries) {
    ++conflictRetries_;
    nextSitePoll_.reset();
    again_ = true;
    return;
  }
  // A fourth conflict in a row also lands here, so later conflicts get three re-runs again.
  conflictRetries_ = 0;
}

void SyncSchedule::reset() {
  nextSitePoll_.reset();
  conflictRetries_ = 0;
}

}  // namespace pelorin
