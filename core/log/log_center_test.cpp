/*
 * Drives a LogCenter with a fixed clock and time zone over a fresh temporary directory and reads
 * the files back, so whole lines can be compared, stamp included. With no owner set, the files lie
 * in the directory itself. The tests that set an owner need root, since they deal in files of
 * other user IDs. The redaction marker is expected in Russian unless a LanguageScope says
 * otherwise.
 */
#include "core/log/log_center.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "core/log/log_files.h"
#include "core/text/language_scope.h"
#include "testlab/fixed_time_zone.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::log_center_test {
namespace {

using testlab::fileExists;
using testlab::fileLines;
using testlab::fileSize;
using testlab::readWholeFile;
using testlab::TempDirectory;

constexpr double kMorning = 1714968489.0;  // 2024-05-06 07:08:09 Moscow time
const UUID kOffice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID kExit = *UUID::parse("0B7A4C2E-1D3F-4A5B-8C6D-7E8F9A0B1C2D");

class LogCenterTest : public ::testing::Test {
 protected:
  TempDirectory directory;
  testlab::FixedTimeZone zone;
  // Declared last on purpose of order: members are built top to bottom, so the directory exists
  // before its path is taken, and it outlives the centre on the way out.
  LogCenter center{directory.path().string(), [] { return fromSecondsSince1970(kMorning); }};

  // This path and the next hold only while the centre has no owner; an owner's files lie in a
  // folder below.
  std::string officeLog() const {
    return LogFiles::connectionLog(directory.path().string(), kOffice);
  }
  std::string watchdogLog() const { return LogFiles::watchdogLog(directory.path().string()); }
};

TEST_F(LogCenterTest, ConnectionLineIsStampTwoSpacesAndText) {
  center.appendConnection(kOffice, "Пелорин: подключено\tвкладка");
  EXPECT_EQ(readWholeFile(officeLog()), "2024-05-06 07:08:09  Пелорин: подключено\tвкладка\n");
}

TEST_F(LogCenterTest, EachConnectionHasItsOwnFileObjectAndFile) {
  // Pointers are compared here: the second call must return the object kept from the first.
  EXPECT_EQ(center.connectionFile(kOffice), center.connectionFile(kOffice));
  EXPECT_NE(center.connectionFile(kOffice), center.connectionFile(kExit));
  EXPECT_FALSE(fileExists(officeLog()));  // asking for the object writes nothing
  center.appendConnection(kOffice, "a");
  center.appendConnection(kExit, "b");
  EXPECT_EQ(fileLines(officeLog()).size(), 1u);
  EXPECT_EQ(fileLines(LogFiles::connectionLog(directory.path().string(), kExit)).size(), 1u);
}

TEST_F(LogCenterTest, RedactionListKeepsLongTextsLongestFirst) {
  // Texts of two or three characters are dropped; four are enough, as "aaaa" below shows.
  center.setRedactions({"abc", "vpn.corp", "xyz", "gateway.example", "ab"});
  EXPECT_EQ(center.redactions(), (std::vector<std::string>{"gateway.example", "vpn.corp"}));
  center.setRedactions({"aaaa", "bbbbb", "cccc"});  // equal lengths keep their order
  EXPECT_EQ(center.redactions(), (std::vector<std::string>{"bbbbb", "aaaa", "cccc"}));
  // "ёж" has two characters but four bytes, so counting bytes would have kept it.
  center.setRedactions({"ёжик", "ёж"});  // characters, not bytes, are counted
  EXPECT_EQ(center.redactions(), (std::vector<std::string>{"ёжик"}));
}

TEST_F(LogCenterTest, RedactionMarkerFollowsTheLanguage) {
  // Set once, before either scope: the marker is picked when a line is written, not when the list
  // is prepared.
  center.setRedactions({"vpn.corp.example"});
  {
    LanguageScope english(AppLanguage::en);
    center.appendConnection(kOffice, "vpn.corp.example and vpn.corp.example");
  }
  {
    LanguageScope russian(AppLanguage::ru);
    center.appendConnection(kOffice, "vpn.corp.example");
  }
  const std::vector<std::string> lines = fileLines(officeLog());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2024-05-06 07:08:09  [hidden] and [hidden]");
  EXPECT_EQ(lines[1], "2024-05-06 07:08:09  [скрыто]");
}

TEST_F(LogCenterTest, RedactionIsCaseSensitiveAndLongestFirst) {
  // The shorter text is given first. Applied in that order, "vpn.corp.example" would come out as
  // "vpn.[скрыто]" and leave part of the name readable. "mail.corp.example" is not listed itself,
  // so only its listed tail goes.
  center.setRedactions({"corp.example", "vpn.corp.example"});
  center.appendConnection(kOffice, "VPN.CORP.EXAMPLE vpn.corp.example mail.corp.example");
  EXPECT_EQ(fileLines(officeLog()).at(0),
            "2024-05-06 07:08:09  VPN.CORP.EXAMPLE [скрыто] mail.[скрыто]");
}

// Every field that can carry a host name is redacted before it reaches the
// file: the connection text and each text field of a watchdog record.
TEST_F(LogCenterTest, HostNamesNeverReachTheFiles) {
  const std::string host = "gw.secret-corp.example";
  center.setRedactions({host});

  // The host appears twice in one text, so replacing just the first occurrence would fail.
  center.appendConnection(kOffice, "connecting to " + host + " (" + host + ")");
  struct Field {
    const char* name;
    std::string WatchdogRecord::*member;
  };
  // Order matters: record i carries the host in fields[i], and the checks below pair line i with
  // the same entry.
  const Field fields[] = {
      {"profile name", &WatchdogRecord::profileName},
      {"check", &WatchdogRecord::check},
      {"result", &WatchdogRecord::result},
      {"action", &WatchdogRecord::action},
  };
  for (const Field& field : fields) {
    WatchdogRecord record;
    record.profileID = kOffice;
    // Each text field gets a plain label first, then one of them takes the host, so a failure
    // points to that field alone.
    record.profileName = record.check = record.result = record.action = field.name;
    record.*field.member = "via " + host;
    center.appendWatchdog(record);
  }

  const std::string connection = readWholeFile(officeLog());
  EXPECT_EQ(connection.find(host), std::string::npos) << connection;
  EXPECT_EQ(connection, "2024-05-06 07:08:09  connecting to [скрыто] ([скрыто])\n");
  const std::vector<std::string> watchdog = fileLines(watchdogLog());
  ASSERT_EQ(watchdog.size(), 4u);
  for (std::size_t i = 0; i < watchdog.size(); ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(watchdog[i].find(host), std::string::npos) << watchdog[i];
    // Parsing the line back shows that the marker stands in the very field that held the host.
    const std::optional<WatchdogRecord> parsed = WatchdogRecord::parse(watchdog[i]);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed).*fields[i].member, "via [скрыто]");
  }
}

TEST_F(LogCenterTest, LineBreaksInConnectionTextsCannotForgeLines) {
  // The text carries a complete stamped line of its own. Each break character is replaced
  // separately, so "\n" leaves one space and "\r\n" two, hence the double space before "end".
  center.appendConnection(kOffice,
                          "openfortivpn said\n2020-01-01 00:00:00  Пелорин: всё хорошо\r\nend");
  const std::vector<std::string> lines = fileLines(officeLog());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "2024-05-06 07:08:09  openfortivpn said 2020-01-01 00:00:00  Пелорин: всё хорошо  end");
}

TEST(LogCenter, FilesReportThroughTheCentre) {
  TempDirectory directory;
  // Shared, so that every copy of the callback fills this one vector.
  auto reports = std::make_shared<std::vector<std::string>>();
  LogCenter center(
      directory.path().string(), [] { return fromSecondsSince1970(kMorning); },
      [reports](const std::string& text) { reports->push_back(text); });
  const std::string watchdog = LogFiles::watchdogLog(directory.path().string());
  const std::string office = LogFiles::connectionLog(directory.path().string(), kOffice);
  // A directory in the log's place makes the write fail even for root, whom permission bits would
  // not stop.
  ASSERT_EQ(::mkdir(watchdog.c_str(), 0750), 0);
  ASSERT_EQ(::mkdir(office.c_str(), 0750), 0);
  LanguageScope english(AppLanguage::en);
  WatchdogRecord record;
  record.time = fromSecondsSince1970(kMorning);
  center.appendWatchdog(record);
  center.appendConnection(kOffice, "one");
  // A second failure in a row on the same file adds no report. The watchdog log's failure is
  // counted apart, so three lost lines give two reports.
  center.appendConnection(kOffice, "two");
  EXPECT_EQ(*reports,
            (std::vector<std::string>{
                "The log " + watchdog +
                    " cannot be written: it is a folder. Its lines are lost until this is fixed.",
                "The log " + office +
                    " cannot be written: it is a folder. Its lines are lost until this is fixed.",
            }));
}

// Plain numbers are enough: chown and stat need no account with these IDs.
constexpr std::uint32_t kAlice = 4000101;
constexpr std::uint32_t kBob = 4000102;

// Describes the entry itself, not what a link there points to. A failed lstat marks the test as
// failed but does not stop it.
struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Each owner's lines go to a folder of her own, one she alone reads, and a
// take-over starts the new owner's files without touching the previous
// owner's.
TEST_F(LogCenterTest, EachOwnersLinesGoToAFolderOfHersAlone) {
  PELORIN_REQUIRE_ROOT();
  const std::string root = directory.path().string();
  ::chmod(root.c_str(), 0755);
  WatchdogRecord record;
  record.time = fromSecondsSince1970(kMorning);
  record.profileID = kOffice;
  record.profileName = "Офис Алисы";
  center.setOwner(kAlice);
  EXPECT_EQ(center.owner(), kAlice);
  EXPECT_EQ(center.folder(), root + "/4000101");
  // The same connection ID is used under all three owners, so the file name repeats and only the
  // folder tells the logs apart.
  center.appendConnection(kOffice, "Alice's gateway");
  center.appendWatchdog(record);
  center.setOwner(kBob);
  center.appendConnection(kOffice, "Bob's own");
  center.setOwner(std::nullopt);
  EXPECT_EQ(center.folder(), root);
  center.appendConnection(kOffice, "root's");

  for (const std::uint32_t owner : {kAlice, kBob}) {
    SCOPED_TRACE(owner);
    const std::string folder = LogFiles::ownerDirectory(root, owner);
    const struct stat made = statOf(folder);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    // The test runs as root, so the user's ID here shows that the folder was handed over; left
    // alone, it would belong to root.
    EXPECT_EQ(made.st_uid, owner);
    const struct stat log = statOf(LogFiles::connectionLog(folder, kOffice));
    EXPECT_EQ(log.st_mode & 07777, 0600u);
    EXPECT_EQ(log.st_uid, owner);
  }
  const std::string alices = LogFiles::ownerDirectory(root, kAlice);
  EXPECT_EQ(readWholeFile(LogFiles::connectionLog(alices, kOffice)),
            "2024-05-06 07:08:09  Alice's gateway\n");
  EXPECT_EQ(fileLines(LogFiles::watchdogLog(alices)).size(), 1u);
  EXPECT_EQ(statOf(LogFiles::watchdogLog(alices)).st_uid, kAlice);
  EXPECT_EQ(readWholeFile(LogFiles::connectionLog(LogFiles::ownerDirectory(root, kBob), kOffice)),
            "2024-05-06 07:08:09  Bob's own\n");
  // Only Alice had a watchdog record: taking over must not leave Bob an empty log.
  EXPECT_FALSE(fileExists(LogFiles::watchdogLog(LogFiles::ownerDirectory(root, kBob))));
  EXPECT_EQ(readWholeFile(officeLog()), "2024-05-06 07:08:09  root's\n");
  const struct stat roots = statOf(officeLog());
  EXPECT_EQ(roots.st_mode & 07777, 0600u);
  EXPECT_EQ(roots.st_uid, 0u);
  EXPECT_EQ(statOf(root).st_mode & 07777, 0755u);  // the log directory stays as it was
}

// In her own folder a user could leave anything in the place of a log: the
// service writes only a file that is hers alone.
TEST(LogCenter, WritesNoFileInTheOwnersFolderThatIsNotHersAlone) {
  PELORIN_REQUIRE_ROOT();
  struct Case {
    const char* name;
    std::function<void(const std::string& log, const std::string& elsewhere)> make;
  };
  // Each case plants something at the log's path. A failed ASSERT inside a lambda leaves only the
  // lambda, so the test still runs on, marked as failed.
  const std::vector<Case> cases{
      {"another user's file",
       [](const std::string& log, const std::string&) {
         ASSERT_TRUE(std::ofstream(log) << "bob's\n");
         // The folder is Alice's but the file is Bob's, so the file's own owner has to be looked
         // at.
         ASSERT_EQ(::chown(log.c_str(), kBob, 0), 0);
       }},
      {"a second name of a file elsewhere",
       [](const std::string& log, const std::string& elsewhere) {
         ASSERT_TRUE(std::ofstream(elsewhere) << "elsewhere\n");
         ASSERT_EQ(::chown(elsewhere.c_str(), kAlice, 0), 0);
         // This file does belong to Alice, so its owner gives nothing away; its link count of two
         // does.
         ASSERT_EQ(::link(elsewhere.c_str(), log.c_str()), 0);
       }},
      {"a link", [](const std::string& log, const std::string& elsewhere) {
         ASSERT_TRUE(std::ofstream(elsewhere) << "elsewhere\n");
         ASSERT_EQ(::chown(elsewhere.c_str(), kAlice, 0), 0);
         // The target is Alice's and has a single name, so the link itself is the one thing out of
         // place.
         std::filesystem::create_symlink(elsewhere, log);
       }}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // A new directory for each case, so nothing planted by one is met by the next.
    TempDirectory directory;
    const std::string root = directory.path().string();
    const std::string folder = LogFiles::ownerDirectory(root, kAlice);
    // The folder is prepared with Alice as owner and mode 0700, as the centre makes it, so that a
    // refusal comes from the log and not from the folder.
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(::chown(folder.c_str(), kAlice, 0), 0);
    ::chmod(folder.c_str(), 0700);
    const std::string log = LogFiles::connectionLog(folder, kOffice);
    const std::string elsewhere = directory.file("elsewhere");
    each.make(log, elsewhere);
    // Read after planting. For the second name this is the text of the file elsewhere, so the
    // comparison below also shows that file was not written to.
    const std::string before = readWholeFile(log);
    auto reports = std::make_shared<std::vector<std::string>>();
    LogCenter center(
        root, [] { return fromSecondsSince1970(kMorning); },
        [reports](const std::string& text) { reports->push_back(text); });
    center.setOwner(kAlice);
    center.appendConnection(kOffice, "Alice's gateway");
    EXPECT_EQ(readWholeFile(log), before);
    // The refusal is not silent: the one lost line gives one report.
    EXPECT_EQ(reports->size(), 1u);
  }
}

TEST_F(LogCenterTest, WatchdogLineUsesTheRecordsOwnTime) {
  WatchdogRecord record;
  // An hour before the centre's clock, so 06:08:09 in the file can only come from the record.
  record.time = fromSecondsSince1970(kMorning - 3600);
  record.ok = true;
  record.profileName = "Офис";
  record.check = "Сеть";
  record.result = "есть";
  record.action = "ничего";
  center.appendWatchdog(record);
  // Seven fields parted by tabs; the dash stands in the place of the profile ID, which was not
  // set.
  EXPECT_EQ(readWholeFile(watchdogLog()), "2024-05-06 06:08:09\tOK\t-\tОфис\tСеть\tесть\tничего\n");
}

TEST_F(LogCenterTest, ThreeMegabytesLeaveTheLiveLogBelowTheLimit) {
  const std::string text(1000, 'x');
  // Stamp, two spaces, text and line break make 1022 bytes. The 3000 lines come to 3,066,000
  // bytes: more than one file of 2,097,152 may hold, less than two, so a single rotation is
  // expected.
  const std::int64_t lineBytes = 19 + 2 + 1000 + 1;
  const int count = 3 * 1000 * 1000 / 1000;
  for (int i = 0; i < count; ++i) center.appendConnection(kOffice, text);

  EXPECT_LE(fileSize(officeLog()), LogCenter::kMaxBytes);
  EXPECT_LE(fileSize(officeLog() + ".1"), LogCenter::kMaxBytes);
  EXPECT_FALSE(fileExists(officeLog() + ".2"));
  // The two sizes add up to exactly what was written, so the rotation lost no line and wrote none
  // twice.
  EXPECT_EQ(fileSize(officeLog()) + fileSize(officeLog() + ".1"), count * lineBytes);
}

TEST_F(LogCenterTest, ConcurrentWritersKeepEveryLineWhole) {
  constexpr int kThreads = 8;
  // Eight writers of 300 lines at about 250 bytes give some 600,000 bytes, well below the rotation
  // limit, so all 2400 lines can be counted in the live file.
  constexpr int kLines = 300;
  auto hostOf = [](int writer) { return "gw-" + std::to_string(writer) + ".example"; };
  // A letter for each writer, 'a' for 0 up to 'h' for 7: a line mixed from two writers would show
  // both.
  auto lettersOf = [](int writer) { return std::string(200, static_cast<char>('a' + writer)); };
  // Holds the writers back until all are created, so that their appends overlap.
  std::atomic<bool> start{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The writer's number is copied because the loop changes it; the rest is taken by reference
    // and lives until the threads are joined.
    writers.emplace_back([&, t] {
      while (!start.load()) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) {
        center.appendConnection(
            kOffice, "writer " + std::to_string(t) + " via " + hostOf(t) + " " + lettersOf(t));
        // Replaces the list while others write. Each list names just two of the eight hosts, so a
        // writer's own host may be hidden in one line and plain in the next.
        if (i % 50 == 0) center.setRedactions({hostOf(t), hostOf((t + 1) % kThreads)});
        if (i % 100 == 0) {
          WatchdogRecord record;
          record.profileName = "writer " + std::to_string(t);
          center.appendWatchdog(record);
        }
      }
    });
  }
  start = true;
  for (std::thread& writer : writers) writer.join();

  const std::vector<std::string> lines = fileLines(officeLog());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    int t = -1;
    // The result 1 counts only the number read; sscanf does not tell whether " via " matched, so
    // the whole line is compared below.
    ASSERT_EQ(std::sscanf(line.c_str(), "2024-05-06 07:08:09  writer %d via ", &t), 1) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    const std::string head = "2024-05-06 07:08:09  writer " + std::to_string(t) + " via ";
    const std::string tail = " " + lettersOf(t);
    // Both forms are right, depending on the list in force at that moment; anything between them,
    // such as half a host, is not.
    EXPECT_TRUE(line == head + hostOf(t) + tail || line == head + "[скрыто]" + tail) << line;
  }
  // Each writer adds a record at i = 0, 100 and 200, hence three apiece and 24 in all.
  EXPECT_EQ(fileLines(watchdogLog()).size(), static_cast<std::size_t>(kThreads * 3));
}

}  // namespace
}  // namespace pelorin::log_center_test
