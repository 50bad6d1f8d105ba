#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/sync/sync_document.h"
#include "core/sync/sync_status.h"

namespace pelorin {

// The input of one sync pass.
struct SyncMergeRequest {
  PelorinConfiguration configuration;  // with its sync book
  SecretsBundle secrets;
  SyncFileState file;
  std::string computer;  // DeviceName::current()
  TimePoint now;
  bool replace = false;               // this computer's synced connections replace the shared ones
  TimeZone zone = TimeZone::local();  // for the status line
};

// The output of one sync pass.
struct SyncMergeResult {
  PelorinConfiguration configuration;
  SecretsBundle secrets;
  ICloudSyncStatus status;
  std::optional<SyncDocument> document;  // to upload; none when the shared copy needs no change
  std::set<UUID> uploaded;               // connections whose local version goes up
  bool remoteApplied = false;            // local connections, direct choices or secrets changed
};

// Joins this computer's configuration and secrets with the shared document
// record by record: the newer side wins (revision, then time, then content),
// shared winners are applied here, local winners go into the document to
// upload. Pure: everything kept between passes lives in the sync book.
namespace SyncMerger {

SyncMergeResult merge(const SyncMergeRequest& request);

// The result once its document was uploaded at `date`.
SyncMergeResult uploadedResult(SyncMergeResult result, TimePoint date,
                               const TimeZone& zone = TimeZone::local());

// The status while the document waits to be uploaded.
ICloudSyncStatus waitingStatus(const std::map<UUID, SyncBadge>& badges,
                               const std::set<UUID>& uploaded);

// The status after an upload failed: a conflict waits for the re-run
// (the waiting status); any other failure shows its own text as the line
// (a signed-out device its phase), so that a copy too large for the site or
// a site that asks to slow down is not shown as merely waiting.
ICloudSyncStatus uploadFailedStatus(const SyncMergeResult& result, const std::exception& error);

// The conflict texts of a book: records in id order, the direct list last.
std::optional<std::string> conflictText(const ICloudSyncBook& book);

// The shared form of an exit record: no private key, an empty tunnel address.
SyncExitRecord sharedExitRecord(const SyncExitRecord& record);

// The revision after `a` and `b`: one above the greater, never past the
// largest value.
std::int64_t nextRevision(std::int64_t a, std::int64_t b);

}  // namespace SyncMerger

}  // namespace pelorin
