/*
 * Checks the watchdog log format both ways: records are written with line() and read back with
 * WatchdogRecord::parse, and a Reader is held to the same results as that static function. Most
 * tests start from sample() and change one or two fields. Tests that read or write stamps first
 * create a FixedTimeZone, since a stamp is local time without a zone. The last test covers id(),
 * equality and hashing, which do not depend on the zone.
 */
#include "core/log/watchdog_record.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "testlab/fixed_time_zone.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::watchdog_record_test {
namespace {

// 04:08:09 UTC, so the expected stamps hold only where local time is UTC+3.
constexpr double kMorning = 1714968489.0;  // 2024-05-06 07:08:09 Moscow time
const UUID kOffice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The half second shows where fractions are lost: a stamp drops it, while id() prints it as ".5".
WatchdogRecord sample() {
  WatchdogRecord record;
  record.time = fromSecondsSince1970(kMorning + 0.5);
  record.ok = true;
  record.profileID = kOffice;
  record.profileName = "Офис";
  record.check = "Пинг шлюза";
  record.result = "12 мс";
  record.action = "ничего";
  return record;
}

// Adjacent fields must stay in this order, as parse finds them by position alone.
TEST(WatchdogRecord, LineHasSevenTabSeparatedFields) {
  testlab::FixedTimeZone zone;
  EXPECT_EQ(sample().line(),
            "2024-05-06 07:08:09\tOK\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\tОфис\tПинг шлюза\t12 "
            "мс\tничего");
}

// The carriage return, tab and line feed each turn into one space. Left as they were, the tab in
// the result would add an eighth field and push the action out of its place.
TEST(WatchdogRecord, FailedRecordWithoutProfileKeepsSevenFieldsAndReadsBack) {
  testlab::FixedTimeZone zone;
  WatchdogRecord record = sample();
  record.ok = false;
  record.profileID.reset();
  record.profileName = "имя\r";
  record.result = "нет\tответа\nот шлюза";
  const std::string line = record.line();
  EXPECT_EQ(line, "2024-05-06 07:08:09\tСБОЙ\t-\tимя \tПинг шлюза\tнет ответа от шлюза\tничего");

  const std::optional<WatchdogRecord> parsed = WatchdogRecord::parse(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->time, fromSecondsSince1970(kMorning));  // cut to the whole second
  EXPECT_FALSE(parsed->ok);
  EXPECT_FALSE(parsed->profileID);
  EXPECT_EQ(parsed->profileName, "имя ");
  EXPECT_EQ(parsed->check, "Пинг шлюза");
  EXPECT_EQ(parsed->result, "нет ответа от шлюза");
  EXPECT_EQ(parsed->action, "ничего");
}

TEST(WatchdogRecord, ParseTakesOnlyWellFormedLines) {
  testlab::FixedTimeZone zone;
  const std::string stamp = "2024-05-06 07:08:09";
  struct Case {
    std::string line;
    bool parses;
    bool ok;
    bool hasProfile;
  };
  // Columns after the line: whether it parses, whether the check passed, whether an id is found.
  // Only too few fields or a bad stamp lose the whole line; an unknown status reads as a failure
  // and an unreadable id as no id. The flags of lines that do not parse are not looked at.
  const Case cases[] = {
      {stamp + "\tOK\t-\tn\tc\tr", false, false, false},          // six fields
      {stamp + "\tOK\t-\tn\tc\tr\ta\textra", true, true, false},  // eighth ignored
      {stamp + "\tok\t-\tn\tc\tr\ta", true, false, false},        // only "OK" passes
      {stamp + "\tOK\te621e1f8-c36c-495a-93fc-0c247a3e6e5f\tn\tc\tr\ta", true, true, true},
      {"yesterday\tOK\t-\tn\tc\tr\ta", false, false, false},  // no stamp
      {stamp + "\tOK\tnot-an-id\tn\tc\tr\ta", true, true, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<WatchdogRecord> parsed = WatchdogRecord::parse(c.line);
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (!parsed) continue;
    EXPECT_EQ(parsed->ok, c.ok);
    EXPECT_EQ(parsed->profileID.has_value(), c.hasProfile);
    if (c.hasProfile) {
      EXPECT_EQ(*parsed->profileID, kOffice);
    }
    // Also shows that "extra" in the eight-field line is dropped and not joined to the action.
    EXPECT_EQ(parsed->action, "a");
  }
}

// Fields are found wherever their tabs fall: within or across the blocks
// the line is searched in, right at its end, or not at all.
TEST(WatchdogRecord, FieldsSplitAtTheirTabsWhateverTheirLengths) {
  testlab::FixedTimeZone zone;
  // A fixed seed makes each run try the same lines, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> rest;  // the fields after the stamp, "OK" and "-"
    // Three to six fields follow the first three. Three make a line of six, one short of a record;
    // five or six leave surplus fields to be ignored.
    const std::size_t count = 3 + random() % 4;
    for (std::size_t i = 0; i < count; ++i) {
      std::string text;
      // Length counts bytes and "ж" takes two, so a text can end one byte past its drawn length:
      // at most 24 bytes for a drawn 23. Zero gives an empty field, which still counts as a field.
      for (std::size_t length = random() % 24; text.size() < length;) {
        text += random() % 3 == 0 ? "ж" : "x";
      }
      rest.push_back(text);
    }
    std::string line = "2024-05-06 07:08:09\tOK\t-";
    for (const std::string& text : rest) line += "\t" + text;
    const std::optional<WatchdogRecord> parsed = WatchdogRecord::parse(line);
    ASSERT_EQ(parsed.has_value(), count >= 4) << line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->profileName, rest[0]) << line;
    EXPECT_EQ(parsed->check, rest[1]) << line;
    EXPECT_EQ(parsed->result, rest[2]) << line;
    EXPECT_EQ(parsed->action, rest[3]) << line;
  }
}

// A reader of many lines in a row reads each as it reads alone, with more
// connections interleaved than it keeps ids of, and lines that are no
// records among them.
TEST(WatchdogRecord, AReaderOfManyLinesReadsEachAsAlone) {
  testlab::FixedTimeZone zone;
  std::vector<UUID> ids;
  for (int i = 0; i < 11; ++i) ids.push_back(UUID::random());
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    WatchdogRecord record;
    // The stamps start at 08:00:00 and move 97 seconds a step, ending at 13:21:43, so the reader
    // meets several changes of hour. The two lines added after the loop jump back to the first
    // hour.
    record.time = fromSecondsSince1970(1714971600.0 + i * 97);
    record.ok = i % 5 != 0;
    if (i % 7 != 0) record.profileID = ids[(i * i) % ids.size()];
    record.profileName = "Офис " + std::to_string(i % 3);
    record.check = "Процесс";
    record.result = std::to_string(i);
    record.action = "—";
    lines.push_back(record.line());
    if (i % 13 == 0) lines.push_back("не запись\tжурнала");
    if (i % 17 == 0) {
      // Byte 20 is where the status starts, after 19 bytes of stamp and a tab. The inserted id and
      // name shift the old fields right, giving nine: the old id is now read as the check and the
      // old name as the result. In a failed line only the two bytes of "С" are replaced, so the
      // name becomes "xБОЙ".
      lines.push_back(std::string(record.line()).replace(20, 2, "OK\t" + ids[0].text() + "\tx"));
    }
  }
  lines.push_back("2024-05-06 08:00:00\tOK\tnot-an-id\ta\tb\tc\td");
  lines.push_back("2024-05-06 08:00:00\tOK\t\ta\tb\tc\td");
  // One reader for all the lines, so that what it keeps from one line is in place when it reads
  // the next.
  WatchdogRecord::Reader reader;
  for (const std::string& line : lines) {
    // Compares optionals, so a line that is no record must give none on both sides.
    EXPECT_EQ(reader.parse(line), WatchdogRecord::parse(line)) << line;
  }
}

TEST(WatchdogRecord, IdentityTextAndEquality) {
  WatchdogRecord record = sample();
  EXPECT_EQ(record.id(), "1714968489.5|E621E1F8-C36C-495A-93FC-0C247A3E6E5F|Пинг шлюза|12 мс");
  record.time = fromSecondsSince1970(kMorning);
  record.profileID.reset();
  EXPECT_EQ(record.id(), "1714968489.0|-|Пинг шлюза|12 мс");

  std::unordered_set<WatchdogRecord> records{sample(), sample()};
  EXPECT_EQ(records.size(), 1u);
  WatchdogRecord other = sample();
  // The action is not part of id(), so these two records share a key and are still unequal; the
  // set must keep both.
  other.action = "перезапуск";
  EXPECT_NE(other, sample());
  records.insert(other);
  EXPECT_EQ(records.size(), 2u);
}

}  // namespace
}  // namespace pelorin::watchdog_record_test
