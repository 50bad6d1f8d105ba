/*
 * Runs LedgerFile against real files in temporary directories and checks both what reaches the
 * disk and which WatchdogRecords it reports. The tests follow one ledger.json through load and
 * save: missing, unchanged since the last save, damaged, unwritable, and caught by a killed
 * writer. Records arrive through the callback given to the constructor, so a test counts them
 * after each step to tell a silent outcome from a reported one. The clock and time zone are fixed,
 * which makes the name of a set-aside copy predictable.
 */
#include "core/engine/routes/ledger_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/local_file_store.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::ledger_file_test {
namespace {

using testlab::fileExists;
using testlab::readWholeFile;
using testlab::writeWholeFile;

// 2025-01-02 03:04:05 UTC.
TimePoint ledgerNow() {
  // Together with TimeZone::utc() this instant yields the suffix 20250102-030405 that brokenPath()
  // spells out. A running clock would make that name change between runs.
  return fromSecondsSince1970(1735787045.0);
}

// Compared byte for byte with the file, so the alphabetical key order and the absence of spaces
// are part of what the tests expect.
const char* const kEmptyLedger =
    R"({"dnsBackup":{},"ipv6Backup":{},"processes":[],"proxyBypassBackup":{},"routes":[]})";

// The member order matters: `file` is initialised last because its initialiser reads `directory`,
// and its callback appends to `records`. The callback holds `this`, so an instance has to stay
// where it was built.
struct LedgerFiles {
  testlab::TempDirectory directory;
  std::vector<WatchdogRecord> records;
  LedgerFile file{std::make_shared<LocalFileStore>(), directory.path().string(), ledgerNow,
                  [this](const WatchdogRecord& record) { records.push_back(record); },
                  TimeZone::utc()};

  std::string path() const { return directory.file("ledger.json"); }
  std::string brokenPath() const { return directory.file("ledger.json.broken-20250102-030405"); }
};

// Two calls with the same process number give equal ledgers, so tests build the expected value
// afresh instead of keeping a copy. Ledgers for different numbers differ in `processes` alone.
Ledger sampleLedger(std::int32_t process) {
  Ledger ledger;
  ledger.ipv6Backup["eth0"] = IPv6Setting::automatic();
  ledger.dnsBackup["Wi-Fi"] = {"192.0.2.53"};
  ledger.processes = {process};
  return ledger;
}

// Loading must not create the file either: an absent ledger is the ordinary first start, not
// damage, and so leaves neither a record nor a file.
TEST(LedgerFile, AMissingFileIsTheEmptyLedgerWithoutARecord) {
  LedgerFiles files;
  EXPECT_TRUE(files.file.load().isEmpty());
  EXPECT_TRUE(files.records.empty());
  EXPECT_FALSE(fileExists(files.path()));
}

TEST(LedgerFile, SavedLedgerLoadsBackPrivately) {
  LedgerFiles files;
  ASSERT_TRUE(files.file.save(sampleLedger(4242)));
  // 0600 lets the owner alone read and write the ledger.
  EXPECT_EQ(testlab::fileMode(files.path()), 0600u);
  EXPECT_EQ(files.file.load(), sampleLedger(4242));
  EXPECT_TRUE(files.records.empty());
}

// The file store of the machine, counting whole writes.
class CountingFileStore final : public LocalFileStore {
 public:
  // Counts the call before passing it on, so a write that fails would count too. The bytes still
  // go to disk, which lets the test compare the file's content along with the count.
  void write(std::span<const std::uint8_t> bytes, const std::string& path,
             std::uint32_t mode) override {
    ++writes;
    LocalFileStore::write(bytes, path, mode);
  }
  int writes = 0;
};

// A save that would put on disk what the file already holds from the last
// save writes (and flushes) nothing; a file changed since, or gone, is
// written again, and so is a different ledger.
TEST(LedgerFile, ASaveOfWhatTheFileHoldsFromTheLastSaveWritesNothing) {
  testlab::TempDirectory directory;
  auto store = std::make_shared<CountingFileStore>();
  LedgerFile file{store, directory.path().string(), ledgerNow, nullptr, TimeZone::utc()};
  const std::string path = directory.file("ledger.json");
  ASSERT_TRUE(file.save(sampleLedger(4242)));
  const std::string written = readWholeFile(path);
  EXPECT_EQ(store->writes, 1);
  ASSERT_TRUE(file.save(sampleLedger(4242)));
  EXPECT_EQ(store->writes, 1);
  EXPECT_EQ(readWholeFile(path), written);

  // Changed from outside, behind the LedgerFile's back. The ledger to save is the same as before,
  // so a comparison with memory alone would skip this write; the count going from 1 to 2 shows
  // that the file itself is consulted.
  writeWholeFile(path, kEmptyLedger);
  ASSERT_TRUE(file.save(sampleLedger(4242)));
  EXPECT_EQ(store->writes, 2);
  EXPECT_EQ(readWholeFile(path), written);

  // A file that is gone holds nothing, so the same ledger is written a third time.
  std::filesystem::remove(path);
  ASSERT_TRUE(file.save(sampleLedger(4242)));
  EXPECT_EQ(store->writes, 3);
  EXPECT_EQ(readWholeFile(path), written);

  // Only the process number differs, which is enough for a fourth write; repeating that save
  // leaves the count at 4.
  ASSERT_TRUE(file.save(sampleLedger(4343)));
  EXPECT_EQ(store->writes, 4);
  ASSERT_TRUE(file.save(sampleLedger(4343)));
  EXPECT_EQ(store->writes, 4);
  EXPECT_EQ(file.load(), sampleLedger(4343));
}

// Each damaged content goes through the same path: load() returns the empty ledger, reports one
// failed record, keeps the original bytes under the broken name and puts a readable empty ledger
// in place.
TEST(LedgerFile, DamagedFilesAreSetAsideOnceAndReplacedByTheEmptyLedger) {
  struct Case {
    const char* label;
    std::string content;
    const char* reason;  // part of the record's result
  };
  // The first two cases are well-formed JSON that still counts as damage: one lacks the ledger's
  // keys, the other has a process number below the lowest allowed, 2. The last two cannot be
  // parsed at all.
  const std::vector<Case> cases = {
      {"the empty object", "{}", "ledger.json не прочитан: "},
      {"process id 0",
       R"({"dnsBackup":{},"ipv6Backup":{},"processes":[0],"proxyBypassBackup":{},"routes":[]})",
       "Номер процесса вне 2…4194304: 0"},
      {"cut short", R"({"dnsBackup":{},"ipv6)", "ledger.json не прочитан: "},
      {"not UTF-8", std::string("{\"dnsBackup\":\"\xff\xfe\"}"), "ledger.json не прочитан: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LedgerFiles files;
    writeWholeFile(files.path(), c.content);
    EXPECT_TRUE(files.file.load().isEmpty());
    ASSERT_EQ(files.records.size(), 1u);
    EXPECT_FALSE(files.records[0].ok);
    EXPECT_EQ(files.records[0].check, "Восстановление");
    EXPECT_NE(files.records[0].result.find(c.reason), std::string::npos) << files.records[0].result;
    EXPECT_EQ(files.records[0].action, "копия: " + files.brokenPath());
    // The copy has to keep the exact bytes, including those that are not UTF-8, since it is what
    // remains of the damaged ledger.
    EXPECT_EQ(readWholeFile(files.brokenPath()), c.content);
    EXPECT_EQ(readWholeFile(files.path()), kEmptyLedger);

    // The next start finds the empty ledger: no record, no further copy.
    EXPECT_TRUE(files.file.load().isEmpty());
    EXPECT_EQ(files.records.size(), 1u);
    // The two entries are ledger.json and its broken copy; a third would be a leftover temporary
    // file or a second copy.
    EXPECT_EQ(testlab::directoryEntries(files.directory.path().string()).size(), 2u);
  }
}

// With the clock standing still, both damages ask for the same backup name. The first copy, "{}",
// must not be replaced, so the second damaged content, "[]", stays where it is.
TEST(LedgerFile, ASecondDamageThatCannotBeSetAsideIsNeverWrittenOver) {
  LedgerFiles files;
  writeWholeFile(files.path(), "{}");
  files.file.load();
  // Damaged again within the same second: the backup name is taken.
  writeWholeFile(files.path(), "[]");
  EXPECT_TRUE(files.file.load().isEmpty());
  ASSERT_EQ(files.records.size(), 2u);
  EXPECT_EQ(files.records[1].action, "копии нет");
  EXPECT_EQ(readWholeFile(files.brokenPath()), "{}");
  EXPECT_EQ(readWholeFile(files.path()), "[]");

  // The damaged file is now the sole holder of its bytes, so a save is refused and reported rather
  // than allowed to replace them.
  EXPECT_FALSE(files.file.save(sampleLedger(300)));
  ASSERT_EQ(files.records.size(), 3u);
  EXPECT_EQ(files.records[2].result,
            "ledger.json не записан: файл повреждён, и его не удалось отложить в сторону");
  EXPECT_EQ(readWholeFile(files.path()), "[]");
}

TEST(LedgerFile, AFailedSaveIsReportedOncePerErrorAndItsRecoveryOnce) {
  LedgerFiles files;
  // The state directory lies below a regular file: every write fails with ENOTDIR.
  const std::string blocker = files.directory.file("state");
  writeWholeFile(blocker, "not a directory");
  // A second LedgerFile is needed because the one in `files` points at the temporary directory
  // itself, where writes succeed. It shares only the list of records.
  LedgerFile file(
      std::make_shared<LocalFileStore>(), blocker + "/pelorin", ledgerNow,
      [&](const WatchdogRecord& record) { files.records.push_back(record); }, TimeZone::utc());

  EXPECT_FALSE(file.save(sampleLedger(100)));
  ASSERT_EQ(files.records.size(), 1u);
  EXPECT_FALSE(files.records[0].ok);
  EXPECT_EQ(files.records[0].check, "Восстановление");
  // rfind with position 0 matches at the start only, so this checks the prefix and leaves the
  // system's error text open.
  EXPECT_EQ(files.records[0].result.rfind("ledger.json не записан: ", 0), 0u)
      << files.records[0].result;
  EXPECT_EQ(files.records[0].action, "повтор при следующей сверке маршрутов");
  ASSERT_TRUE(file.saveFailure());

  // The ledger differs from the previous one (101, not 100) while the error is the same, so
  // reporting depends on the error and not on what was being saved.
  EXPECT_FALSE(file.save(sampleLedger(101)));
  EXPECT_EQ(files.records.size(), 1u) << "the same error is reported once";

  // The regular file gives way to a real directory at the same path, so the next save succeeds and
  // has a recovery to report.
  std::filesystem::remove(blocker);
  std::filesystem::create_directories(blocker + "/pelorin");
  EXPECT_TRUE(file.save(sampleLedger(102)));
  ASSERT_EQ(files.records.size(), 2u);
  EXPECT_TRUE(files.records[1].ok);
  EXPECT_EQ(files.records[1].result, "ledger.json снова записан");
  EXPECT_EQ(files.records[1].action, "ничего");
  EXPECT_FALSE(file.saveFailure());
  EXPECT_EQ(file.load(), sampleLedger(102));

  // Recovery is reported on the change from failing to working; a further success adds nothing.
  EXPECT_TRUE(file.save(sampleLedger(103)));
  EXPECT_EQ(files.records.size(), 2u);
}

TEST(LedgerFile, AWriterKilledMidWayLeavesAWholeLedger) {
  LedgerFiles files;
  Ledger previous = sampleLedger(200);
  // 400 extra entries make the file large, so that writing it takes longer and a kill is more
  // likely to land in the middle.
  for (int i = 0; i < 400; ++i)
    previous.dnsBackup["service " + std::to_string(i)] = {"198.51.100.1"};
  ASSERT_TRUE(files.file.save(previous));
  Ledger next = previous;
  next.processes = {201};

  // The delay before the kill grows from 2000 to 18500 microseconds over the twelve rounds, so the
  // writer is stopped at different points of its work.
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves the loop below and ends by SIGKILL, so it runs no destructors: the
      // temporary directory it shares with the parent is not deleted under the test.
      LedgerFile writer(std::make_shared<LocalFileStore>(), files.directory.path().string(),
                        ledgerNow, {}, TimeZone::utc());
      for (;;) writer.save(round % 2 == 0 ? next : previous);
    }
    ::usleep(static_cast<useconds_t>(2000 + round * 1500));
    ::kill(child, SIGKILL);
    // waitpid returns once the child is gone, so the load that follows does not race with a live
    // writer.
    int status = 0;
    ::waitpid(child, &status, 0);
    Ledger found = files.file.load();
    // Either ledger is right, depending on whether the kill came before or after the new file took
    // its place. A mixture or a cut file would fail here or leave a record.
    EXPECT_TRUE(found == previous || found == next) << "round " << round;
    EXPECT_TRUE(files.records.empty());
  }
  // What a killed writer left behind never stops the next write.
  EXPECT_TRUE(files.file.save(next));
  EXPECT_EQ(files.file.load(), next);
}

}  // namespace
}  // namespace pelorin::ledger_file_test
