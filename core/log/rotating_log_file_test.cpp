/*
 * Runs the log writer on real files in temporary directories and judges it by what is left on disk
 * and by the failure texts passed to its callback. Sizes are picked around the limit, and the line
 * feed the writer adds counts too, so a text of 200 bytes takes 201. Reports gathers the failure
 * texts in a shared list. The full-disk cases go through reportsTheFullDiskOnce, which works in a
 * child process because a file size limit holds for a whole process. The first test stands apart:
 * it checks how LogFiles builds paths and writes nothing.
 */
#include "core/log/rotating_log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/base/uuid.h"
#include "core/log/log_files.h"
#include "core/text/language_scope.h"
#include "testlab/fixed_time_zone.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::rotating_log_file_test {
namespace {

using testlab::fileExists;
using testlab::fileLines;
using testlab::fileSize;
using testlab::readWholeFile;
using testlab::TempDirectory;
using testlab::writeWholeFile;

// Serves as a limit out of reach where rotation must stay out of the way; only the test that fills
// the file to 152 bytes short of it gets near.
constexpr std::int64_t kTwoMiB = 2097152;

TEST(LogFiles, NamesFilesInsideTheDirectoryAsGiven) {
  const auto id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(LogFiles::defaultDirectory(), "/var/log/pelorin");
  EXPECT_EQ(LogFiles::watchdogLog("/var/log/pelorin"), "/var/log/pelorin/watchdog.log");
  // The identifier was parsed from lower case, yet the file name carries it in upper case, so one
  // connection gets one name however its identifier was typed.
  EXPECT_EQ(LogFiles::connectionLog("/logs", id),
            "/logs/connection-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.log");
  // The directory is joined as given: a slash at its end is kept and gives a double slash, which
  // POSIX resolves to the same file.
  EXPECT_EQ(LogFiles::connectionLog("/logs/", id),
            "/logs//connection-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.log");
  EXPECT_EQ(LogFiles::rotatedCopy("/logs/watchdog.log", 3), "/logs/watchdog.log.3");
  EXPECT_EQ(LogFiles::ownerDirectory("/var/log/pelorin", 1001), "/var/log/pelorin/1001");
  // User 0 gets no folder of its own; its logs stay in the shared directory.
  EXPECT_EQ(LogFiles::ownerDirectory("/var/log/pelorin", 0), "/var/log/pelorin");
}

TEST(RotatingLogFile, FirstAppendCreatesTheFileForItsOwnerAlone) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  // The umask belongs to the whole process, so the previous one is put back after the append;
  // later tests would otherwise create their files under this one.
  const mode_t previousMask = ::umask(0077);  // the file mode does not follow the umask
  {
    RotatingLogFile file(path, kTwoMiB, 4);
    EXPECT_FALSE(fileExists(path));  // nothing happens before the first line
    file.append("first");
  }
  ::umask(previousMask);
  EXPECT_EQ(readWholeFile(path), "first\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RotatingLogFile, AddsOneLineFeedOnlyWhenMissing) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  RotatingLogFile file(path, kTwoMiB, 4);
  file.append("ends with a break\n");
  // An empty line is still a line: it adds a lone line feed, which is the blank line in the
  // expected text.
  file.append("");
  file.append("plain");
  EXPECT_EQ(readWholeFile(path), "ends with a break\n\nplain\n");
}

// The limit itself may be reached but not passed. With 152 bytes free, 151 bytes and a line feed
// fill the file to exactly 2097152 and it stays; 200 and a line feed need 201, so the file moves
// to .1 and the new one holds 201.
TEST(RotatingLogFile, RotatesBeforeALineThatWouldCrossTheLimit) {
  struct Case {
    std::size_t lineBytes;
    bool rotates;
    std::int64_t liveSize;
  };
  // The live file starts 152 bytes short of the limit.
  for (const Case& c : {Case{200, true, 201}, Case{151, false, kTwoMiB}}) {
    SCOPED_TRACE(c.lineBytes);
    TempDirectory directory;
    const std::string path = directory.file("a.log");
    writeWholeFile(path, std::string(kTwoMiB - 152, 'x'));
    RotatingLogFile file(path, kTwoMiB, 4);
    file.append(std::string(c.lineBytes, 'y'));
    EXPECT_EQ(fileExists(path + ".1"), c.rotates);
    EXPECT_EQ(fileSize(path), c.liveSize);
  }
}

TEST(RotatingLogFile, LineLongerThanTheLimitGoesWholeIntoAnEmptyFile) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  // The limit is far below the line, so no rotation could make room for it. An empty file takes
  // the line whole, 500 + 1 bytes, and no empty copy is made first.
  RotatingLogFile file(path, 100, 4);
  file.append(std::string(500, 'z'));
  EXPECT_EQ(fileSize(path), 501);
  EXPECT_FALSE(fileExists(path + ".1"));
  // The live file now stands at 501 bytes, past the limit of 100, so even this short line rotates
  // it.
  file.append("next");
  EXPECT_EQ(fileSize(path + ".1"), 501);
  EXPECT_EQ(readWholeFile(path), "next\n");
}

TEST(RotatingLogFile, RotationShiftsTheNumberedCopies) {
  struct Case {
    std::vector<int> present;           // copies that exist before the rotation
    std::vector<std::string> expected;  // content of .1 ... .4 after it, "" for absent
  };
  // With four copies present the oldest, c4, is pushed out and the others move up by one; with
  // fewer, nothing is lost and the gaps at the end stay absent.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, {"live", "c1", "c2", "c3"}},
      {{1}, {"live", "c1", "", ""}},
      {{}, {"live", "", "", ""}},
  };
  for (const Case& c : cases) {
    TempDirectory directory;
    const std::string path = directory.file("a.log");
    writeWholeFile(path, "live");
    for (int index : c.present)
      writeWholeFile(LogFiles::rotatedCopy(path, index), "c" + std::to_string(index));
    // The limit equals the four bytes of "live", so the file is full from the start and the first
    // append must rotate exactly once.
    RotatingLogFile file(path, 4, 4);
    file.append("new");
    for (int index = 1; index <= 4; ++index) {
      const std::string copy = LogFiles::rotatedCopy(path, index);
      SCOPED_TRACE(copy);
      if (c.expected[index - 1].empty()) {
        EXPECT_FALSE(fileExists(copy));
      } else {
        EXPECT_EQ(readWholeFile(copy), c.expected[index - 1]);
      }
    }
    // The count of four bounds the shift: the copy pushed past .4 is gone, not kept as .5.
    EXPECT_FALSE(fileExists(LogFiles::rotatedCopy(path, 5)));
    EXPECT_EQ(readWholeFile(path), "new\n");
  }
}

TEST(RotatingLogFile, WithoutCopiesRotationStartsTheFileAfresh) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  writeWholeFile(path + ".1", "old copy");
  // With a count of 0 the 11 bytes of the first line go into the empty file, and the second line
  // then empties the file instead of moving it aside.
  RotatingLogFile file(path, 10, 0);
  file.append("0123456789");
  file.append("again");
  EXPECT_EQ(readWholeFile(path), "again\n");
  EXPECT_EQ(readWholeFile(path + ".1"), "old copy");  // rotation never makes copies
  // The removal does not stop at the configured count: a copy left by earlier settings goes too,
  // even when this writer keeps none.
  file.removeRotated();
  EXPECT_FALSE(fileExists(path + ".1"));
}

TEST(RotatingLogFile, ExistingFileIsContinuedAndCountsTowardsTheLimit) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  writeWholeFile(path, "earlier\n");
  RotatingLogFile file(path, 12, 4);
  file.append("abc");  // 8 + 4 = 12 bytes: fits exactly
  EXPECT_EQ(readWholeFile(path), "earlier\nabc\n");
  // The file is at its limit of 12, and two more bytes would make 14, so it rotates. The 8 bytes
  // found at opening had to be counted for this to happen here.
  file.append("d");
  EXPECT_EQ(readWholeFile(path + ".1"), "earlier\nabc\n");
  EXPECT_EQ(readWholeFile(path), "d\n");
}

// The reports a file makes, kept for the test.
struct Reports {
  // The list is held by a shared pointer, so the callback copied into the writer adds to the same
  // list the test reads, and the list lives as long as either holds it.
  std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();
  RotatingLogFile::Report report() const {
    return [texts = texts](const std::string& text) { texts->push_back(text); };
  }
};

TEST(RotatingLogFile, MissingDirectoryDropsLinesUntilItExists) {
  TempDirectory directory;
  const std::string folder = directory.file("later");
  const std::string path = folder + "/a.log";
  Reports reports;
  RotatingLogFile file(path, kTwoMiB, 4, reports.report());
  // The expected report is Russian text, so the language is set before the append that produces
  // it.
  LanguageScope russian(AppLanguage::ru);
  file.append("lost");
  // This failure belongs to the same run as the one before, so it adds no second report.
  file.append("lost too");
  EXPECT_FALSE(fileExists(path));
  EXPECT_EQ(*reports.texts,
            std::vector<std::string>{"Журнал " + path +
                                     " не записывается: нет такого файла или папки. Его "
                                     "строки теряются, пока это не исправлено."});
  // The same writer object goes on: it tries to open the file again on the next append, so
  // creating the folder is enough to bring the log back.
  ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
  file.append("kept");
  EXPECT_EQ(readWholeFile(path), "kept\n");
  // Recovery itself is silent; the successful line ends the run without another text.
  EXPECT_EQ(reports.texts->size(), 1u);
}

// Whatever stands in the log's place instead of a regular file, the writer
// neither hangs nor writes into it nor through it, and says so once.
TEST(RotatingLogFile, SomethingElseInTheLogsPlaceIsReportedOnceAndNeverWritten) {
  // The callback `make` puts the obstacle at the log's path, using `target` where a link needs
  // somewhere to point, and `reason` is the part of the report that differs by obstacle.
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& target)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"link to a file",
       [](const std::string& path, const std::string& target) {
         writeWholeFile(target, "untouched");
         ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
       },
       "на месте файла ссылка или петля ссылок"},
      {"dangling link",
       [](const std::string& path, const std::string& target) {
         ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
       },
       "на месте файла ссылка или петля ссылок"},
      {"folder",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::mkdir(path.c_str(), 0750), 0);
       },
       "это папка"},
      {"FIFO nobody reads",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "это не обычный файл"},
  };
  LanguageScope russian(AppLanguage::ru);
  for (const Case& c : cases) {
    for (bool fifoReader : {false, true}) {
      // The second pass, with a reader, makes sense for the FIFO alone. The case is picked by its
      // name, so renaming it there without changing this line would silently drop that pass.
      if (fifoReader && std::string_view(c.name) != "FIFO nobody reads") continue;
      SCOPED_TRACE(std::string(c.name) + (fifoReader ? " (with a reader)" : ""));
      TempDirectory directory;
      const std::string path = directory.file("a.log");
      const std::string target = directory.file("target");
      c.make(path, target);
      // A reader on the FIFO lets a blocking open through; a writer must
      // still see that this is no log file.
      const int reader = fifoReader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      Reports reports;
      RotatingLogFile file(path, kTwoMiB, 4, reports.report());
      // The appends run on another thread so that a blocked open shows up as a timeout instead of
      // hanging the test. The future is declared after the writer and so destroyed first; its
      // destructor waits for the thread, which therefore never outlives the writer it uses.
      auto appending = std::async(std::launch::async, [&file] {
        for (int i = 0; i < 3; ++i) file.append("line " + std::to_string(i));
      });
      if (appending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let a writer stuck in a blocking open go, then fail.
        const int release = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // The stuck thread must finish before the test returns, since leaving the scope would wait
        // for it anyway.
        appending.wait();
        ::close(release);
        FAIL() << "append blocked";
      }
      // Three lines were dropped, but they form one run of failures, so exactly one text is
      // expected.
      EXPECT_EQ(*reports.texts,
                std::vector<std::string>{"Журнал " + path + " не записывается: " + c.reason +
                                         ". Его строки теряются, пока это не исправлено."});
      // A positive count would mean that log bytes went into the FIFO. With no writer connected
      // the read gives 0, and an empty FIFO with one connected gives -1, as the reader does not
      // block.
      if (reader >= 0) {
        char buffer[16];
        EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
        ::close(reader);
      }
      // This also covers the dangling link: had the writer created the target through it, the file
      // would exist with other content and the comparison would fail.
      if (fileExists(target)) {
        EXPECT_EQ(readWholeFile(target), "untouched");
      }
    }
  }
}

// Runs `writes` on the file at `path` in a child process whose file size
// limit stands in for a full disk (writes stop at 100 bytes), then `after`
// with the limit lifted; true when the file reported the full disk once.
bool reportsTheFullDiskOnce(const std::string& path,
                            const std::function<void(RotatingLogFile&)>& writes,
                            const std::function<void(RotatingLogFile&)>& after = {}) {
  // The size limit and the ignored signal change the whole process, so they are confined to a
  // child. The parent can read the file afterwards, but the list of reports stays in the child's
  // memory and only the exit status brings the verdict back.
  const pid_t child = ::fork();
  // By default SIGXFSZ ends a process that writes past its size limit; once ignored, the write
  // fails with an error the writer can handle. The child leaves through _exit, so it never returns
  // into the test runner as a second copy of it.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    auto reports = std::make_shared<std::vector<std::string>>();
    RotatingLogFile file(path, kTwoMiB, 4,
                         [reports](const std::string& text) { reports->push_back(text); });
    rlimit full{};
    ::getrlimit(RLIMIT_FSIZE, &full);
    rlimit limited = full;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again before `after` runs, without special rights.
    limited.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    writes(file);
    ::setrlimit(RLIMIT_FSIZE, &full);
    if (after) after(file);
    LanguageScope russian(AppLanguage::ru);
    const bool reportedOnce =
        *reports ==
        std::vector<std::string>{"Журнал " + path +
                                 " не записывается: файл слишком велик. Его строки теряются, пока "
                                 "это не исправлено."};
    ::_exit(reportedOnce ? 0 : 1);
  }
  int status = 0;
  // A child ended by a signal counts as a failure too, because WIFEXITED is then false.
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A line cut short by a full disk never stays in the file without its end:
// the piece is taken out again, and the next line starts a line of its own.
TEST(RotatingLogFile, ALineCutShortIsTakenBackOut) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  // The first line leaves 40 bytes below the limit of 100, so the second is written in part and
  // the file must be cut back from 100 to 60.
  const auto writes = [](RotatingLogFile& file) {
    file.append(std::string(59, 'a'));  // 60 bytes: fits
    file.append(std::string(59, 'b'));  // 40 of 60 bytes fit
  };
  EXPECT_TRUE(reportsTheFullDiskOnce(path, writes, [](RotatingLogFile& file) {
    file.append("after");
  })) << "the cut line was not reported once";
  // Without the cut back, 40 letters "b" would stand before "after" on the same line.
  EXPECT_EQ(readWholeFile(path), std::string(59, 'a') + "\nafter\n");
}

// Lines appended together land exactly as they would one by one: the same
// rotations at the same lines, the same copies.
TEST(RotatingLogFile, LinesAppendedTogetherLandAsTheyWouldOneByOne) {
  // The lengths reach different edges. At 50, the line of 49 letters and its feed fill a file
  // exactly; the one of 130 is longer than the limits 50 and 64 and goes whole into an empty file;
  // at 1000 the whole set fits without a rotation.
  const std::vector<std::string> lines = {"first",
                                          "",
                                          "ends with a break\n",
                                          std::string(40, 'm'),
                                          std::string(130, 'l'),
                                          "short",
                                          std::string(49, 'n'),
                                          "x",
                                          std::string(20, 'o'),
                                          "last"};
  for (const std::int64_t limit : {std::int64_t{50}, std::int64_t{64}, std::int64_t{1000}}) {
    SCOPED_TRACE(limit);
    TempDirectory directory;
    const std::string single = directory.file("single.log");
    const std::string together = directory.file("together.log");
    // Both files start with the same 7 bytes, so the batch must count what was there before as
    // well as what it has gathered itself.
    writeWholeFile(single, "before\n");
    writeWholeFile(together, "before\n");
    RotatingLogFile one(single, limit, 3);
    RotatingLogFile all(together, limit, 3);
    for (const std::string& line : lines) one.append(line);
    all.appendLines(lines);
    // An empty batch must leave the file and its copies as they are.
    all.appendLines({});
    // Index 0 stands for the live file, and 4 is one past the count of three, so a copy too many
    // on one side would show. At limit 50 there are five rotations, so the dropping of old copies
    // is compared too.
    for (int copy = 0; copy <= 4; ++copy) {
      const std::string a = copy == 0 ? single : LogFiles::rotatedCopy(single, copy);
      const std::string b = copy == 0 ? together : LogFiles::rotatedCopy(together, copy);
      SCOPED_TRACE(copy);
      ASSERT_EQ(fileExists(a), fileExists(b));
      if (fileExists(a)) EXPECT_EQ(readWholeFile(a), readWholeFile(b));
    }
  }
}

// In a batch, a line cut short is taken back out and reported once, and the
// lines after it are still tried: one that fits is written.
TEST(RotatingLogFile, ALineCutShortInABatchLeavesTheOthersWhole) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  EXPECT_TRUE(reportsTheFullDiskOnce(path, [](RotatingLogFile& file) {
    // 60 bytes fit; then 40 of the next 60, and 40 of the next 50; 20 fit.
    file.appendLines(
        {std::string(59, 'a'), std::string(59, 'b'), std::string(49, 'c'), std::string(19, 'd')});
  })) << "the cut lines were not reported once";
  // Two lines were cut, yet one report is right: nothing was written between them, and only the
  // last line ends the run. The file ends at 60 + 20 = 80 bytes.
  EXPECT_EQ(readWholeFile(path), std::string(59, 'a') + "\n" + std::string(19, 'd') + "\n");
}

// One line costs at most kMaxLineBytes of the file: a longer one is cut
// before a character, never inside one, and marked as cut.
TEST(RotatingLogFile, LongLinesAreCutAtACharacter) {
  constexpr std::size_t kMax = RotatingLogFile::kMaxLineBytes;
  const std::string cyrillic = "я";  // two bytes
  struct Case {
    const char* name;
    std::string line;
    std::string written;
  };
  // The mark "…" takes three bytes and the line feed one, so a cut line keeps at most kMax - 4 =
  // 65532 bytes of its text. A line feed already present counts within the limit and does not
  // cause a cut.
  const Case cases[] = {
      {"just fits", std::string(kMax - 1, 'x'), std::string(kMax - 1, 'x') + "\n"},
      {"just fits with its line feed", std::string(kMax - 1, 'x') + "\n",
       std::string(kMax - 1, 'x') + "\n"},
      {"one byte too long", std::string(kMax, 'x'), std::string(kMax - 4, 'x') + "…\n"},
      {"eight megabytes", std::string(8 << 20, 'x'), std::string(kMax - 4, 'x') + "…\n"},
      // The cut would fall in the middle of the last "я": it goes whole.
      {"two-byte characters",
       "x" +
           [&] {
             std::string text;
             for (std::size_t i = 0; i < kMax / 2; ++i) text += cyrillic;
             return text;
           }(),
       "x" +
           [&] {
             std::string text;
             // After the "x", 65531 bytes remain for whole letters of two bytes: 32765 of them
             // fill 65530. The line comes to 1 + 65530 + 4 = 65535 bytes, one short of the
             // maximum, because half a letter may not fill the gap.
             for (std::size_t i = 0; i < (kMax - 5) / 2; ++i) text += cyrillic;
             return text;
           }() +
           "…\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    const std::string path = directory.file("a.log");
    RotatingLogFile file(path, kTwoMiB, 4);
    file.append(c.line);
    file.append("next");
    const std::string written = readWholeFile(path);
    // The 5 bytes taken off are those of "next" and its line feed, which leaves the size of the
    // long line.
    EXPECT_LE(written.size() - 5, kMax);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings of some 65 thousand
    // bytes.
    EXPECT_TRUE(written == c.written + "next\n");
  }
}

TEST(RotatingLogFile, RemoveRotatedKeepsTheLiveFileAndItsHandle) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  RotatingLogFile file(path, 10, 4);
  // At limit 10, "one" and "two" share a file of 8 bytes, "three" would make 14 and "four" 11, so
  // there are two rotations and the live file holds "four" alone.
  for (const char* line : {"one", "two", "three", "four"}) file.append(line);
  ASSERT_TRUE(fileExists(path + ".1"));
  ASSERT_TRUE(fileExists(path + ".2"));
  file.removeRotated();
  EXPECT_FALSE(fileExists(path + ".1"));
  EXPECT_FALSE(fileExists(path + ".2"));
  EXPECT_EQ(readWholeFile(path), "four\n");
  // The 5 bytes in the live file plus 2 stay below the limit, so the line must join "four"; a file
  // reopened empty or rotated here would show.
  file.append("x");
  EXPECT_EQ(readWholeFile(path), "four\nx\n");
}

// Several threads writing to one file, across rotations: every line that
// survives is whole, and no line is cut or mixed with another.
TEST(RotatingLogFile, ConcurrentWritersNeverInterleaveWithinALine) {
  TempDirectory directory;
  const std::string path = directory.file("a.log");
  constexpr int kThreads = 6;
  constexpr int kLines = 400;
  {
    // The 2400 lines stay under 170 bytes each, so they fill only a handful of files. With 999
    // copies allowed none is pushed out, which lets the test demand every line back.
    RotatingLogFile file(path, 64 * 1024, RotatingLogFile::kMaxRotatedCount);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&file, t] {
        for (int i = 0; i < kLines; ++i) {
          file.append("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                      std::string(100 + (i % 50), static_cast<char>('a' + t)));
        }
      });
    }
    // The threads use the writer by reference, so they are joined before the scope destroys it.
    for (std::thread& writer : writers) writer.join();
  }
  std::set<std::string> seen;
  for (int copy = 0; copy <= RotatingLogFile::kMaxRotatedCount; ++copy) {
    const std::string name = copy == 0 ? path : LogFiles::rotatedCopy(path, copy);
    // Rotation leaves no gaps in the numbering, so the first absent copy ends the search.
    if (!fileExists(name)) break;
    EXPECT_LE(fileSize(name), 64 * 1024);
    for (const std::string& line : fileLines(name)) {
      int t = -1;
      int i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d ", &t, &i), 2) << line;
      // The two numbers read from the line determine all the rest of it, length and letter
      // included, so a cut or mixed line cannot match.
      const std::string expected = "writer " + std::to_string(t) + " line " + std::to_string(i) +
                                   " " + std::string(100 + (i % 50), static_cast<char>('a' + t));
      EXPECT_EQ(line, expected);
      EXPECT_TRUE(seen.insert(line).second) << "line written twice: " << line;
    }
  }
  // Together with the check for duplicates, the count shows that no line was lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace pelorin::rotating_log_file_test
