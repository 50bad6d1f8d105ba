/*
 * Pins down the texts shown for sync states, the badges of synced connections and the way the sync
 * book survives storage. The text tests fix the language with a LanguageScope and pass the current
 * time and the zone as arguments, so the expected strings do not hang on the machine's clock or
 * zone. The other tests build their data by hand: a configuration whose badges are computed, and a
 * book that is written to JSON text and read back.
 */
#include "core/sync/sync_status.h"

#include <gtest/gtest.h>

#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"

namespace pelorin::sync_status_test {
namespace {

// Seconds are fixed at 0, so a test states a moment by its calendar date and minute alone.
TimePoint utc(int year, int month, int day, int hour, int minute) {
  return fromSecondsSince1970(
      static_cast<double>(unixSecondsFromCivil(CivilTime{year, month, day, hour, minute, 0})));
}

TEST(SyncTexts, OfflineLineCleansTheReason) {
  LanguageScope russian(AppLanguage::ru);
  // Blanks at the ends and trailing dots go: "  timed out...\t" leaves "timed out". When nothing
  // is left, as for "...", the line takes its form without a colon. A line break is not a blank,
  // so in "down.\n" the dot is not last and stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  timed out...\t", "Сайт Пелорина недоступен: timed out. Сверка повторится позже"},
      {" \t ", "Сайт Пелорина недоступен, сверка повторится позже"},
      {"...", "Сайт Пелорина недоступен, сверка повторится позже"},
      {"down.\n", "Сайт Пелорина недоступен: down.\n. Сверка повторится позже"},
  };
  for (const auto& [reason, line] : cases) EXPECT_EQ(SyncTexts::offlineLine(reason), line);
}

TEST(SyncTexts, AgreedLineByDay) {
  // Three hours ahead of UTC: 06:05 becomes 09:05 and 11:30 becomes 14:30. Noon becomes 15:00 on
  // the same 20 May, hence "today".
  const TimeZone zone = TimeZone::fixed(3 * 3600);
  const TimePoint now = utc(2026, 5, 20, 12, 0);
  {
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(SyncTexts::line(SyncPhase::agreed(utc(2026, 5, 20, 6, 5)), now, zone),
              "Сверено сегодня в 09:05");
    EXPECT_EQ(SyncTexts::agreedLine(utc(2026, 3, 3, 11, 30), now, zone), "Сверено 3 марта в 14:30");
    // The year is named because it differs from the year of `now`; the same day in 2026 above goes
    // without it.
    EXPECT_EQ(SyncTexts::agreedLine(utc(2025, 3, 3, 11, 30), now, zone),
              "Сверено 3 марта 2025 в 14:30");
  }
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(SyncTexts::agreedLine(utc(2026, 5, 20, 6, 5), now, zone), "Checked today at 09:05");
  EXPECT_EQ(SyncTexts::agreedLine(utc(2026, 3, 3, 11, 30), now, zone), "Checked 3 March at 14:30");
}

TEST(SyncTexts, EveryPhaseHasALine) {
  LanguageScope english(AppLanguage::en);
  const TimePoint now = utc(2026, 5, 20, 12, 0);
  using Kind = SyncPhase::Kind;
  EXPECT_EQ(SyncTexts::line(SyncPhase::of(Kind::off), now, TimeZone::utc()), "");
  EXPECT_EQ(SyncTexts::line(SyncPhase::of(Kind::waitingUpload), now, TimeZone::utc()),
            "Waiting to upload");
  // A conflict carries its own text, which comes out unchanged, line break included.
  EXPECT_EQ(SyncTexts::line(SyncPhase::conflict("a\nb"), now, TimeZone::utc()), "a\nb");
  EXPECT_EQ(SyncTexts::line(SyncPhase::of(Kind::signedOut), now, TimeZone::utc()),
            "Sync lives in your Pelorin account on the website. Sign in to the account on this "
            "device");
  for (Kind kind : {Kind::unreadable, Kind::needsKey, Kind::wrongKey})
    EXPECT_FALSE(SyncTexts::line(SyncPhase::of(kind), now, TimeZone::utc()).empty());
}

TEST(ICloudSyncStatus, BadgesOnlyForSyncedConnectionsThatExist) {
  PelorinConfiguration configuration;
  InternalProfile profile;
  profile.id = UUID::random();
  configuration.profiles.push_back(profile);
  ExitProfile exit;
  exit.id = UUID::random();
  configuration.exits.push_back(exit);
  // Stands in the synced list but belongs to no profile, so it must get no badge.
  const UUID gone = UUID::random();
  configuration.iCloud.profiles = {gone, profile.id};
  configuration.iCloud.exits = {exit.id};
  // The exit is listed as synced and also has a reason in the map; the reason wins and the badge
  // is blocked.
  auto badges = ICloudSyncStatus::badgesFor(configuration, {{exit.id, "x"}}, false);
  EXPECT_EQ(badges, (std::map<UUID, SyncBadge>{{profile.id, SyncBadge::synced},
                                               {exit.id, SyncBadge::blocked}}));
  // With an empty map, the flag alone turns the profile's badge to blocked.
  badges = ICloudSyncStatus::badgesFor(configuration, {}, true);
  EXPECT_EQ(badges.at(profile.id), SyncBadge::blocked);
  EXPECT_EQ(ICloudSyncStatus::off().phase.kind, SyncPhase::Kind::off);
}

// The empty direct record's date, 0001-01-01, lives in a stamp of the book
// (seconds since 2001) and in documents (ISO 8601): both keep it.
TEST(ICloudSyncBook, TheDistantPastRoundTrips) {
  ICloudSyncBook book;
  book.directStamp = SyncStamp{0, kSyncDistantPast, "", "x"};
  // Goes through text, so writing and parsing the number are covered as well as the conversion of
  // the date.
  const JSONValue stored = parseJSON(writeCompactJSON(book.toJSON(JSONDates::secondsSince2001)));
  const ICloudSyncBook read =
      ICloudSyncBook::fromJSON(JSONReader(stored, JSONDates::secondsSince2001));
  EXPECT_EQ(read.directStamp->modifiedAt, kSyncDistantPast);
}

}  // namespace
}  // namespace pelorin::sync_status_test
