/*
 * Runs the log readers against real files: small ones written to a temporary directory, and
 * fixture logs whose contents the expected tables mirror. A change to a fixture log must therefore
 * be carried over to those tables. Stamps name no zone, so the tests that parse or print them
 * first create a FixedTimeZone and keep it until they end. The first signature test lets a
 * RotatingLogFile do the writing, so its numbers also rest on how that class appends and rotates.
 */
#include "core/log/log_reading.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/log/log_center.h"
#include "core/log/log_files.h"
#include "core/log/log_time.h"
#include "core/log/rotating_log_file.h"
#include "testlab/fixed_time_zone.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::log_reading_test {
namespace {

using testlab::TempDirectory;
using testlab::writeWholeFile;
using Lines = std::vector<std::string>;

// A relative path, so the tests must run from the folder that holds testdata.
const std::string kFixtures = "testdata/reading";
const UUID kOffice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
// In the fixtures this connection has a single watchdog record and no connection-log lines.
const UUID kExit = *UUID::parse("0B7A4C2E-1D3F-4A5B-8C6D-7E8F9A0B1C2D");

// The optional is dereferenced unchecked, so the stamp must be one that LogTime::parse accepts.
TimePoint at(const char* stamp) {
  return *LogTime::parse(stamp);
}

// --- tail and lines ---------------------------------------------------------

TEST(LogReadingTail, ReadsOnlyCompleteLinesInTheWindow) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  struct Case {
    std::string content;
    std::int64_t maxBytes;
    Lines expected;
  };
  // When maxBytes is below the file size, reading starts at size - maxBytes - 1 and everything up
  // to the first line feed is dropped. With 12 bytes and maxBytes 7 it starts at byte 4, the "d"
  // of "def", so only "ghi" is left; with 8 it starts at byte 3, a line feed, and "def" survives.
  // A line holding just a carriage return comes back as an empty string, because the test for
  // empty lines runs before the return is removed.
  const Case cases[] = {
      {"ab\ncd\n", 6, {"ab", "cd"}},                // exactly maxBytes: read whole
      {"ab\ncd\n", 5, {"ab", "cd"}},                // one byte more: still from offset 0
      {"a\nbc\nde\n", 6, {"bc", "de"}},             // two more, second byte a line feed
      {"abc\ndef\nghi\n", 7, {"ghi"}},              // the line cut by the window is dropped
      {"abc\ndef\nghi\n", 8, {"def", "ghi"}},       // a line starting at the edge is whole
      {"abcdefghij", 4, {}},                        // no line feed in the window
      {"a\n\n\nb\n", 100, {"a", "b"}},              // empty lines are left out
      {"a\r\n\r\nb\r\r\n", 100, {"a", "", "b\r"}},  // one carriage return dropped per line
      {"last without break", 100, {"last without break"}},
      {"x\nbad \xFF\xFE byte\n", 100, {"x", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"}},
      {"abc\n", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.content << "\" " << c.maxBytes);
    writeWholeFile(path, c.content);
    EXPECT_EQ(LogReading::tail(path, c.maxBytes), c.expected);
  }
  // Opening the missing path fails, while a directory can be opened read-only and is turned away
  // by the regular-file check.
  EXPECT_EQ(LogReading::tail(directory.file("missing.log"), 100), Lines{});
  EXPECT_EQ(LogReading::tail(directory.path().string(), 100), Lines{});  // a directory is no log
}

TEST(LogReadingLines, TakesTheNewestCopyOnlyWhenTheLiveFileHasTooFew) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  std::string live, copy, older;
  for (int i = 1; i <= 5; ++i) live += "live " + std::to_string(i) + "\n";
  for (int i = 1; i <= 10; ++i) copy += "copy " + std::to_string(i) + "\n";
  older = "never read\n";
  writeWholeFile(path, live);
  writeWholeFile(path + ".1", copy);
  writeWholeFile(path + ".2", older);

  // Five live lines are fewer than 8, so the copy is read too; of the 15 lines together the oldest
  // 7 are cut.
  EXPECT_EQ(LogReading::lines(path, 8, 1 << 20), (Lines{"copy 8", "copy 9", "copy 10", "live 1",
                                                        "live 2", "live 3", "live 4", "live 5"}));
  // Five lines are not fewer than 5, so the copy is not opened.
  EXPECT_EQ(LogReading::lines(path, 5, 1 << 20),
            (Lines{"live 1", "live 2", "live 3", "live 4", "live 5"}));
  EXPECT_EQ(LogReading::lines(path, 3, 1 << 20), (Lines{"live 3", "live 4", "live 5"}));
  EXPECT_EQ(LogReading::lines(path, 0, 1 << 20), Lines{});
  // 15 rather than 16: the ".2" file is not consulted even when the limit is far from reached.
  EXPECT_EQ(LogReading::lines(path, 100, 1 << 20).size(), 15u);

  std::remove(path.c_str());  // a missing live file leaves the copy
  EXPECT_EQ(LogReading::lines(path, 2, 1 << 20), (Lines{"copy 9", "copy 10"}));
}

// --- watchdog records from the fixture log -----------------------------------

std::vector<std::string> stampsOf(const std::vector<WatchdogRecord>& records) {
  // Comparing printed stamps keeps failures readable and shows the order of the records as well as
  // which ones passed.
  std::vector<std::string> stamps;
  for (const WatchdogRecord& record : records) stamps.push_back(LogTime::text(record.time));
  return stamps;
}

TEST(LogReadingWatchdog, FiltersTheFixtureLog) {
  // Has to come before the table, because the at() calls run while the table is built and stampsOf
  // must print under the same zone.
  testlab::FixedTimeZone zone;
  struct Case {
    const char* name;
    WatchdogFilter filter;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  // A record exactly at the clearing time is kept, as "cleared" shows with 10:01:00. In "all
  // three" the office connection has failures at 09:01 and 10:03, and the clearing time of 09:30
  // removes the first. "newest two" is collected from the end of the log backwards, yet must still
  // come out oldest first.
  const Case cases[] = {
      {"everything",
       {},
       100,
       {"2024-05-06 09:00:00", "2024-05-06 09:01:00", "2024-05-06 10:00:00", "2024-05-06 10:01:00",
        "2024-05-06 10:02:00", "2024-05-06 10:03:00"}},
      {"one connection",
       {kOffice, false, std::nullopt},
       100,
       {"2024-05-06 09:00:00", "2024-05-06 09:01:00", "2024-05-06 10:02:00",
        "2024-05-06 10:03:00"}},
      {"failures",
       {std::nullopt, true, std::nullopt},
       100,
       {"2024-05-06 09:01:00", "2024-05-06 10:01:00", "2024-05-06 10:03:00"}},
      {"cleared",
       {std::nullopt, false, at("2024-05-06 10:01:00")},
       100,
       {"2024-05-06 10:01:00", "2024-05-06 10:02:00", "2024-05-06 10:03:00"}},
      {"all three", {kOffice, true, at("2024-05-06 09:30:00")}, 100, {"2024-05-06 10:03:00"}},
      {"newest two", {}, 2, {"2024-05-06 10:02:00", "2024-05-06 10:03:00"}},
      // Four lines are read for one record; the live file has enough, so the
      // copy stays unread and the bad lines count among the four.
      {"one failure", {std::nullopt, true, std::nullopt}, 1, {"2024-05-06 10:03:00"}},
      {"nothing", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stampsOf(LogReading::watchdogRecords(kFixtures, c.filter, c.limit)), c.expected);
  }
}

TEST(LogReadingWatchdog, RecordsCarryTheirFields) {
  testlab::FixedTimeZone zone;
  const std::vector<WatchdogRecord> records =
      LogReading::watchdogRecords(kFixtures, {kExit, false, {}}, 10);
  // ASSERT rather than EXPECT: with an empty result the accesses to records[0] below would be out
  // of bounds.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].ok);
  EXPECT_EQ(records[0].profileName, "Выход");
  EXPECT_EQ(records[0].check, "DNS");
  EXPECT_EQ(records[0].result, "нет ответа");
  EXPECT_EQ(records[0].action, "ничего");
}

// --- connection lines ----------------------------------------------------------

TEST(LogReadingConnection, ReadsStampsAndTextsFromTheFixtureLog) {
  testlab::FixedTimeZone zone;
  // A line whose beginning does not parse as a stamp keeps its whole text, leading spaces
  // included. "plain line" has only 10 characters, too few for a stamp to be tried at all.
  const std::vector<ConnectionLogLine> expected = {
      {at("2024-05-06 08:00:00"), "Пелорин: подключение запущено"},
      {at("2024-05-06 08:00:05"), "openfortivpn: ERROR: gateway refused"},
      {at("2024-05-06 09:00:00"), "Пелорин: подключено"},
      {std::nullopt, "  continued output without a stamp"},
      {at("2024-05-06 09:10:00"), "WARNING: slow gateway"},
      {std::nullopt, "plain line"},
      {at("2024-05-06 09:20:00"), "ok"},
  };
  EXPECT_EQ(LogReading::connectionLines(kOffice, kFixtures, 100, std::nullopt), expected);
  EXPECT_EQ(LogReading::connectionLines(kOffice, kFixtures, 2, std::nullopt),
            (std::vector<ConnectionLogLine>(expected.end() - 2, expected.end())));
  // A connection without readable log lines gives an empty list, not an error.
  EXPECT_TRUE(LogReading::connectionLines(kExit, kFixtures, 100, std::nullopt).empty());
}

TEST(LogReadingConnection, HonoursTheClearingTime) {
  testlab::FixedTimeZone zone;
  struct Case {
    const char* clearedAt;
    std::size_t limit;
    std::vector<std::string> texts;
  };
  // The clearing time only decides where the answer starts; later lines are not tested again. At
  // 09:05 the start is the 09:10 line, so the unstamped line after 09:00 goes while "plain line"
  // stays. At exactly 09:00:00 the line with that stamp is itself the start.
  const Case cases[] = {
      {"2024-05-06 09:05:00", 100, {"WARNING: slow gateway", "plain line", "ok"}},
      {"2024-05-06 09:00:00",
       100,
       {"Пелорин: подключено", "  continued output without a stamp", "WARNING: slow gateway",
        "plain line", "ok"}},
      // Later than every stamp: nothing, even though an unstamped line follows
      // a stamped one.
      {"2024-05-06 09:30:00", 100, {}},
      // The limit applies first: of the last three lines, the first stamped
      // one at or after the clearing time starts the answer.
      {"2024-05-06 08:00:00", 3, {"WARNING: slow gateway", "plain line", "ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clearedAt);
    std::vector<std::string> texts;
    for (const ConnectionLogLine& line :
         LogReading::connectionLines(kOffice, kFixtures, c.limit, at(c.clearedAt))) {
      texts.push_back(line.text);
    }
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(LogReadingConnection, StampNeedsAtLeastOneCharacterOfText) {
  testlab::FixedTimeZone zone;
  TempDirectory directory;
  // Lengths are counted in characters, not bytes: the third line has 22 characters but 23 bytes,
  // since "ё" takes two. The path comes from the same function the reader uses, so both agree on
  // the file.
  writeWholeFile(LogFiles::connectionLog(directory.path().string(), kOffice),
                 "2024-05-06 09:00:00  \n"   // 21 characters: no stamp
                 "2024-05-06 09:00:00  x\n"  // 22: stamp and one character
                 "2024-05-06 09:00:00->ё\n"  // the two characters after the stamp are dropped,
                                             // whatever they are
                 "2024-05-06 09:00 and more text\n");  // five numbers: no stamp
  const std::vector<ConnectionLogLine> lines =
      LogReading::connectionLines(kOffice, directory.path().string(), 10, std::nullopt);
  // The last line is long enough, but its first 19 characters, "2024-05-06 09:00 an", are no
  // stamp, so it stays whole.
  const std::vector<ConnectionLogLine> expected = {
      {std::nullopt, "2024-05-06 09:00:00  "},
      {at("2024-05-06 09:00:00"), "x"},
      {at("2024-05-06 09:00:00"), "ё"},
      {std::nullopt, "2024-05-06 09:00 and more text"},
  };
  EXPECT_EQ(lines, expected);
}

// --- signatures -------------------------------------------------------------------

TEST(LogReadingSignature, ChangesWithAppendsAndRotation) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  // Neither the live file nor its copy exists yet, and each half reports that as "-".
  EXPECT_EQ(LogReading::signature(path), "-|-");

  RotatingLogFile file(path, 20, 4);
  file.append("first line");
  const std::string afterFirst = LogReading::signature(path);
  // Ten characters and the line feed added by append make 11 bytes.
  EXPECT_EQ(afterFirst.substr(0, 3), "11@");
  EXPECT_EQ(afterFirst.substr(afterFirst.size() - 2), "|-");

  file.append("second");
  const std::string afterSecond = LogReading::signature(path);
  // The size grows from 11 to 18, so the signatures differ even if both writes get the same
  // modification time.
  EXPECT_NE(afterSecond, afterFirst);

  file.append("third line");  // 18 + 11 > 20: rotates
  const std::string afterRotation = LogReading::signature(path);
  EXPECT_NE(afterRotation, afterSecond);
  // The former live file, 18 bytes long, is now the ".1" copy and shows up in the second half.
  EXPECT_EQ(afterRotation.substr(afterRotation.find('|') + 1, 3), "18@");

  file.removeRotated();
  EXPECT_EQ(LogReading::signature(path).substr(LogReading::signature(path).find('|')), "|-");
}

TEST(LogReadingSignature, FileSignatureIsSizeAtModificationTime) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  writeWholeFile(path, "12345");
  const std::string signature = LogReading::fileSignature(path);
  // Within this test the name hides the at() helper above.
  const std::size_t at = signature.find('@');
  // Stops here if "@" is missing, because npos + 1 wraps to 0 and the whole text would be taken
  // for the seconds.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(signature.substr(0, at), "5");
  const std::string seconds = signature.substr(at + 1);
  EXPECT_NE(seconds.find('.'), std::string::npos);
  // The file was written a moment ago, so its modification time must lie within a minute of the
  // current clock.
  EXPECT_NEAR(std::stod(seconds), secondsSince1970(now()), 60.0);
}

}  // namespace
}  // namespace pelorin::log_reading_test
