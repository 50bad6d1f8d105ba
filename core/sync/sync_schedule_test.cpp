/*
 * Checks the pass schedule by feeding it made-up times and upload errors, so nothing waits on a
 * real clock or reaches a site. Two further tests cover what surrounds a pass: the status shown
 * after a failed upload, and the changes made to the sync book when sync is switched on or off, a
 * configuration is imported or the site data is erased. Each test builds its own objects, so none
 * depends on another having run.
 */
#include "core/sync/sync_schedule.h"

#include <gtest/gtest.h>

#include "core/sync/sync_book_changes.h"
#include "core/sync/sync_merger.h"
#include "core/text/language_scope.h"

namespace pelorin::sync_schedule_test {
namespace {

// A book with sync on and the server transport, the one transport the 60 s poll limit applies to.
ICloudSyncBook siteBook() {
  ICloudSyncBook book;
  book.enabled = true;
  book.transport = SyncTransportKind::server;
  return book;
}

// The pass starts at 1000 s, so the next unforced one is due at 1060 s. The loop asks from 1005 to
// 1050 s and is refused each time.
TEST(SyncSchedule, UnforcedSitePassesWaitASixtySecondPoll) {
  SyncSchedule schedule;
  const TimePoint start = fromSecondsSince1970(1000);
  ASSERT_TRUE(schedule.request(siteBook(), false, false, start));
  ASSERT_TRUE(schedule.takeNextPass());
  schedule.sitePassStarted(start);
  EXPECT_FALSE(schedule.takeNextPass());
  for (int i = 1; i <= 10; ++i)
    EXPECT_FALSE(schedule.request(siteBook(), false, false, start + std::chrono::seconds(5 * i)));
  EXPECT_FALSE(schedule.takeNextPass());
  // The forced request at 1005 s and the unforced one at 1061 s are both accepted, yet they set
  // the same flag, so just one pass follows.
  EXPECT_TRUE(schedule.request(siteBook(), false, true, start + std::chrono::seconds(5)));
  EXPECT_TRUE(schedule.request(siteBook(), false, false, start + std::chrono::seconds(61)));
  EXPECT_TRUE(schedule.takeNextPass());
  EXPECT_FALSE(schedule.takeNextPass()) << "requests coalesce into one more pass";
}

// The request made with sync off also asks for a replace. It must neither record that nor keep the
// earlier one, which is why the enabled check comes before the flag is set.
TEST(SyncSchedule, SyncOffDropsAPendingReplace) {
  SyncSchedule schedule;
  schedule.request(siteBook(), true, true, {});
  EXPECT_TRUE(schedule.replacePending());
  ICloudSyncBook off = siteBook();
  off.enabled = false;
  EXPECT_FALSE(schedule.request(off, true, true, {}));
  EXPECT_FALSE(schedule.replacePending());
  schedule.request(siteBook(), true, true, {});
  EXPECT_TRUE(schedule.takeReplace());
  EXPECT_FALSE(schedule.takeReplace());
}

// Each of the first three conflicts raises the count and sets the re-run flag, which
// takeNextPass() consumes before the next one. The fourth finds the count at 3, resets it to 0 and
// asks for no pass.
TEST(SyncSchedule, ConflictsRerunThreeTimesThenWait) {
  SyncSchedule schedule;
  schedule.sitePassStarted(fromSecondsSince1970(1000));
  for (int i = 1; i <= 3; ++i) {
    schedule.uploadFailed(SyncServerError::conflict(4));
    EXPECT_EQ(schedule.conflictRetries(), i);
    EXPECT_TRUE(schedule.takeNextPass());
  }
  schedule.uploadFailed(SyncServerError::conflict(4));
  EXPECT_EQ(schedule.conflictRetries(), 0);
  EXPECT_FALSE(schedule.takeNextPass());
  // An error of another kind asks for no re-run, even though the count is back at 0.
  schedule.uploadFailed(SyncServerError::of(SyncServerError::Kind::rateLimited));
  EXPECT_FALSE(schedule.takeNextPass());
}

TEST(SyncSchedule, DeletingTheSiteDataHoldsPassesOff) {
  SyncSchedule schedule;
  schedule.holdOff();
  // A request is accepted during the hold-off but gives no pass; it stays set and is taken after
  // release().
  EXPECT_TRUE(schedule.request(siteBook(), false, true, {}));
  EXPECT_FALSE(schedule.takeNextPass());
  schedule.release();
  EXPECT_TRUE(schedule.takeNextPass());
}

TEST(SyncMerger, UploadFailuresOtherThanConflictsShowTheirText) {
  // The expected lines below are Russian, so the language is fixed for the length of this test.
  LanguageScope russian(AppLanguage::ru);
  const UUID id = UUID::random();
  SyncMergeResult result;
  result.status.badges = {{id, SyncBadge::synced}};
  // The id starts with a synced badge and counts as uploaded, so the pending badge expected after
  // the conflict shows that the failure took the synced state back.
  result.uploaded = {id};
  const ICloudSyncStatus conflict =
      SyncMerger::uploadFailedStatus(result, SyncServerError::conflict(3));
  EXPECT_EQ(conflict.phase.kind, SyncPhase::Kind::waitingUpload);
  EXPECT_EQ(conflict.badges.at(id), SyncBadge::pending);
  EXPECT_EQ(
      SyncMerger::uploadFailedStatus(result, SyncServerError::of(SyncServerError::Kind::tooLarge))
          .line,
      "Данные синхронизации больше допустимого размера на сайте (1 МиБ)");
  const ICloudSyncStatus limited = SyncMerger::uploadFailedStatus(
      result, SyncServerError::of(SyncServerError::Kind::rateLimited));
  EXPECT_EQ(limited.line, "Слишком много запросов к сайту, синхронизация подождёт");
  EXPECT_NE(limited.phase.kind, SyncPhase::Kind::waitingUpload);
  EXPECT_EQ(
      SyncMerger::uploadFailedStatus(result, SyncServerError(SyncServerError::Kind::signedOut, "x"))
          .phase.kind,
      SyncPhase::Kind::signedOut);
}

TEST(SyncBookChanges, EnableDisableAndImport) {
  PelorinConfiguration configuration;
  InternalProfile profile;
  profile.id = UUID::random();
  configuration.profiles.push_back(profile);
  ExitProfile exit;
  exit.id = UUID::random();
  configuration.exits.push_back(exit);
  // Below the 5 expected after enabling, so the test sees the period being raised from 1 to 5.
  configuration.watchdog.periodSeconds = 1;

  PelorinConfiguration on = SyncBookChanges::enabledOnSite(configuration);
  EXPECT_TRUE(on.iCloud.enabled && on.iCloud.started);
  EXPECT_EQ(on.iCloud.transport, SyncTransportKind::server);
  EXPECT_EQ(on.iCloud.profiles, std::vector<UUID>{profile.id});
  EXPECT_EQ(on.iCloud.exits, std::vector<UUID>{exit.id});
  EXPECT_EQ(on.watchdog.periodSeconds, 5);

  on.iCloud.profiles.clear();  // the user took the profile out of sync
  // Set by hand so that switching sync off has something to clear.
  on.iCloud.serverAgreed = true;
  PelorinConfiguration off = SyncBookChanges::disabled(on);
  EXPECT_FALSE(off.iCloud.enabled);
  EXPECT_FALSE(off.iCloud.serverAgreed);
  PelorinConfiguration again = SyncBookChanges::enabledOnSite(off);
  EXPECT_TRUE(again.iCloud.profiles.empty()) << "a started book keeps its lists";

  // An import while sync is on takes every imported connection into sync.
  PelorinConfiguration imported;
  InternalProfile newProfile;
  newProfile.id = UUID::random();
  imported.profiles.push_back(newProfile);
  // The conflict and the stamp belong to the old profile, which the import does not contain: the
  // conflict must go while the stamp stays.
  on.iCloud.conflicts[profile.id] = "x";
  on.iCloud.stamps[profile.id] = SyncStamp{};
  PelorinConfiguration afterOn = SyncBookChanges::afterImport(on, imported);
  EXPECT_EQ(afterOn.iCloud.profiles, std::vector<UUID>{newProfile.id});
  EXPECT_TRUE(afterOn.iCloud.exits.empty());
  EXPECT_TRUE(afterOn.iCloud.conflicts.empty());
  EXPECT_TRUE(afterOn.iCloud.stamps.contains(profile.id))
      << "stamps stay: the old ones go as tombstones";
  // With sync off only ids the file has stay.
  PelorinConfiguration afterOff = SyncBookChanges::afterImport(off, imported);
  EXPECT_TRUE(afterOff.iCloud.exits.empty());
  EXPECT_FALSE(afterOff.iCloud.stamps.contains(profile.id));

  // Erasing the site data turns sync off but must leave the local profiles as they were.
  PelorinConfiguration erased = SyncBookChanges::afterSiteErased(on);
  EXPECT_FALSE(erased.iCloud.enabled);
  EXPECT_EQ(erased.profiles, on.profiles);
}

}  // namespace
}  // namespace pelorin::sync_schedule_test
