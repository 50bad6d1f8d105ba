/*
 * Tests the protection note and the daemon runtime functions that work around it: log lines, the
 * preparation of the service directories and the end of a cleanup. The file tests run on real
 * files below a temporary root, onto which EnginePaths::underRoot maps the default paths, and then
 * look at modes, contents and what was left unmade. Text expectations depend on the current
 * language, so some tests set it with a LanguageScope.
 */
#include "platform-linux/daemon/protection_notice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "platform-linux/daemon/daemon_runtime.h"
#include "testlab/temp_directory.h"

namespace pelorin::protection_notice_test {
namespace {

// Splits at line feeds and keeps empty lines. A text that ends with a line feed gives one more
// empty entry: "a\n" becomes "a" and "".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(ProtectionNotice, NamesEveryRemovedProtectionAndEndsWithALineFeed) {
  const std::vector<std::string> protections = {"интерфейс выхода pelorin-wg (WireGuard)",
                                                "DNS выхода, привязанный к туннелю"};
  const std::string note = ProtectionNotice::compose(protections, now());
  EXPECT_TRUE(note.ends_with("journalctl -u pelorin-daemon -n 50\n"));
  const auto lines = linesOf(note);
  const auto removed = std::find(lines.begin(), lines.end(), "Что было снято:");
  // Must stop the test on failure, because the lines below read past this iterator.
  ASSERT_NE(removed, lines.end());
  EXPECT_EQ(*(removed + 1), "  \u2022 интерфейс выхода pelorin-wg (WireGuard)");
  EXPECT_EQ(*(removed + 2), "  \u2022 DNS выхода, привязанный к туннелю");
  EXPECT_EQ(*(removed + 3), "");
  EXPECT_EQ(*(removed + 4), "Как вернуть защиту:");
  EXPECT_TRUE(lines[0].starts_with("Защита Пелорина снята (")) << lines[0];
  EXPECT_EQ(ProtectionNotice::firstLine("\n\n" + note), lines[0]);
  // With no line that has text, firstLine() hands back its input unchanged.
  EXPECT_EQ(ProtectionNotice::firstLine("\n\n"), "\n\n");

  // Placed after the Russian expectations, since compose() picks its language at the time of the
  // call.
  LanguageScope english(AppLanguage::en);
  EXPECT_TRUE(ProtectionNotice::compose({}, now()).starts_with("Pelorin protection removed ("));
}

TEST(ProtectionNotice, StoredBesideTheSocketReadBackAndRemoved) {
  testlab::TempDirectory directory;
  LocalFileStore files;
  const std::string run = directory.file("run/pelorin");
  ProtectionNotice::store("Защита снята.\n", run, files);
  struct stat status {};
  ASSERT_EQ(::stat((run + "/protection-removed.txt").c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0644U);
  EXPECT_EQ(ProtectionNotice::read(run, files), "Защита снята.\n");
  ProtectionNotice::remove(run, files);
  EXPECT_EQ(ProtectionNotice::read(run, files), std::nullopt);
}

TEST(DaemonRuntime, LogLinesForTheJournalAndForATerminal) {
  // The journal form carries the priority in angle brackets and no time of its own.
  EXPECT_EQ(DaemonRuntime::logLine("защита снята", 4, true, now()), "<4>защита снята\n");
  const std::string plain = DaemonRuntime::logLine("запущен", 6, false, now());
  // The time varies from run to run, so only the length is compared here. The sample time takes 19
  // characters, which is why the next check starts at 19.
  EXPECT_EQ(plain.size(), std::string("2026-01-01 00:00:00  pelorin-daemon: запущен\n").size());
  EXPECT_EQ(plain.substr(19), "  pelorin-daemon: запущен\n");
}

TEST(DaemonRuntime, PreparesTheServiceDirectories) {
  testlab::TempDirectory directory;
  LocalFileStore files;
  const EnginePaths paths = EnginePaths::linuxDefaults().underRoot(directory.path().string());
  // An empty result means success, so a group that does not exist does not stop the preparation.
  EXPECT_EQ(DaemonRuntime::prepareDirectories(paths, "pelorin-no-such-group", files), std::nullopt);
  // The structure starts zeroed, so a failed stat gives mode 0, which matches none of the modes
  // expected below.
  const auto modeOf = [](const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
  };
  EXPECT_EQ(modeOf(paths.supportDirectory), 0700U);
  EXPECT_EQ(modeOf(paths.runDirectory), 0755U);
  EXPECT_EQ(modeOf(paths.logDirectory), 0750U);
  EXPECT_TRUE(std::filesystem::is_empty(paths.runDirectory));

  // A state directory that cannot be written stops before the run directory.
  testlab::TempDirectory second;
  const EnginePaths blocked = EnginePaths::linuxDefaults().underRoot(second.path().string());
  // Creating the directory and then removing it leaves its parents in place, so that the file
  // below can take its name.
  std::filesystem::create_directories(blocked.supportDirectory);
  // Root writes anywhere a mode allows it not to: a file in the way stands
  // for a directory that cannot be written.
  std::filesystem::remove(blocked.supportDirectory);
  std::ofstream(blocked.supportDirectory) << "not a directory";
  const auto failure = DaemonRuntime::prepareDirectories(blocked, "", files);
  ASSERT_TRUE(failure);
  // Only the beginning is compared, as the rest is the reason for the failure.
  EXPECT_TRUE(failure->starts_with("не удалось создать " + blocked.supportDirectory + ": "))
      << *failure;
  EXPECT_FALSE(std::filesystem::exists(blocked.runDirectory));
}

TEST(DaemonRuntime, ALinkPlantedUnderTheRootIsRefusedAndNotFollowed) {
  LanguageScope russian{AppLanguage::ru};
  testlab::TempDirectory directory;
  testlab::TempDirectory elsewhere;
  LocalFileStore files;
  const std::string root = directory.path().string();
  const EnginePaths paths = EnginePaths::linuxDefaults().underRoot(root);
  // Only the parent is made, because the link itself must take the place of the run directory.
  std::filesystem::create_directories(std::filesystem::path(paths.runDirectory).parent_path());
  std::filesystem::create_directory_symlink(elsewhere.path(), paths.runDirectory);
  const auto failure = DaemonRuntime::prepareDirectories(paths, "", files, root);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "папка " + paths.runDirectory +
                          " не создана: на этом месте символьная ссылка, а по ссылкам служба не "
                          "идёт");
  // Nothing may have been created through the link, and the preparation must have stopped before
  // the log directory.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  EXPECT_FALSE(std::filesystem::exists(paths.logDirectory));
}

TEST(DaemonRuntime, ARootOrAFolderUnderItNotTheServicesOwnStopsTheStart) {
  // Changing the owner of a folder needs root, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  LanguageScope russian{AppLanguage::ru};
  constexpr uid_t kOtherUser = 65534;
  const std::string foreign =
      " принадлежит другому пользователю, а служба пользуется только своими папками";
  const std::string link =
      " не создана: на этом месте символьная ссылка, а по ссылкам служба не идёт";
  struct Case {
    const char* what;
    const char* folder;  // below the root, "" for the root itself
    bool isLink;         // a link to a folder elsewhere; else a folder of another user
    const char* made;    // a folder the service makes that stays unmade, or ""
  };
  // Each row spoils one folder and names one that must then stay unmade. In the third row the
  // state folder belongs to another user, so /run must not appear, which also pins the order:
  // state before run.
  const Case cases[] = {
      {"a root that is a link", "", true, "/var"},
      {"a root of another user", "", false, "/var"},
      {"a state folder of another user", "/var/lib/pelorin", false, "/run"},
      {"a folder of another user on the way to the log", "/var/log", false, "/var/log/pelorin"},
      {"a bin folder of another user", "/usr/lib/pelorin", false, ""},
      {"a resolver folder that is a link", "/etc/resolver", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testlab::TempDirectory directory;
    testlab::TempDirectory elsewhere;
    LocalFileStore files;
    // The root is a name inside the temporary directory, not that directory itself, so that the
    // first two rows can make the root a link or give it to another user.
    const std::string root = directory.path().string() + "/root";
    const std::string folder = root + c.folder;
    // These parents belong to the user running the test, which leaves the spoiled folder as the
    // only reason to refuse.
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    if (c.isLink) {
      std::filesystem::create_directory_symlink(elsewhere.path(), folder);
    } else {
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    }
    const EnginePaths paths = EnginePaths::linuxDefaults().underRoot(root);
    const auto failure = DaemonRuntime::prepareDirectories(paths, "", files, root);
    ASSERT_TRUE(failure);
    // The message must name the spoiled folder itself, even when it is only a step on the way to a
    // service folder, as /var/log is.
    EXPECT_EQ(*failure, "папка " + folder + (c.isLink ? link : foreign));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    // A refused folder must also be left without new entries.
    if (!c.isLink) EXPECT_TRUE(std::filesystem::is_empty(folder));
    if (*c.made) EXPECT_FALSE(std::filesystem::exists(root + c.made));
  }
}

// The exit code and the note are independent. The code is 1 when time ran out or a process is
// still running, and the note exists exactly when some protection was removed. So {false, none,
// one protection} gives code 1 and still a note, while {true, leftover, none} gives code 1 without
// one.
TEST(DaemonRuntime, ACleanupPastItsLimitStillLeavesTheNote) {
  const std::vector<std::string> none;
  const std::vector<std::string> leftover{
      "процесс openfortivpn прошлого запуска не завершился (pid 4242)"};
  struct Case {
    bool inTime;
    std::vector<std::string> stillRunning;
    std::vector<std::string> protections;
    int code;
    bool note;
  };
  const std::vector<Case> cases = {
      {true, none, {"интерфейс выхода pelorin-wg (WireGuard)"}, 0, true},
      {false, none, {"интерфейс выхода pelorin-wg (WireGuard)"}, 1, true},
      {true, none, {}, 0, false},
      {false, none, {}, 1, false},
      // A leftover that could not be ended fails the cleanup.
      {true, leftover, {}, 1, false},
      {true, leftover, {"интерфейс выхода pelorin-wg (WireGuard)"}, 1, true},
  };
  for (const Case& entry : cases) {
    // A fresh directory for each case, or a note from an earlier case would be found by a later
    // one that expects none.
    testlab::TempDirectory directory;
    LocalFileStore files;
    const EnginePaths paths = EnginePaths::linuxDefaults().underRoot(directory.path().string());
    EXPECT_EQ(DaemonRuntime::finishCleanup(entry.inTime, entry.stillRunning, entry.protections,
                                           paths, files, false),
              entry.code);
    EXPECT_EQ(ProtectionNotice::read(paths.runDirectory, files).has_value(), entry.note)
        << entry.inTime << " " << entry.protections.size();
  }
}

}  // namespace
}  // namespace pelorin::protection_notice_test
