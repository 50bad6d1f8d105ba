/*
 * Fills a directory with logs, a link, a subfolder and an unrelated file, runs withhold on it and
 * compares modes and counts.
 */
#include "core/log/earlier_log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testlab/temp_directory.h"

namespace pelorin::earlier_log_files_test {
namespace {

using testlab::TempDirectory;

// lstat gives a link's own mode, not its target's.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The mode is set after the file exists, because the umask would cut the one given at creation.
void make(const std::string& path, mode_t mode) {
  std::ofstream(path) << "2024-05-06 07:08:09  line\n";
  ::chmod(path.c_str(), mode);
}

TEST(EarlierLogFiles, ClosesTheLogsOfTheDirectoryItselfAndNothingElse) {
  TempDirectory directory;
  const std::string logs = directory.path().string();
  ::chmod(logs.c_str(), 0750);
  const std::vector<std::string> earlier{"connection-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.log",
                                         "connection-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.log.1",
                                         "watchdog.log", "watchdog.log.4"};
  for (const std::string& name : earlier) make(logs + "/" + name, 0644);
  make(logs + "/notes.txt", 0644);
  make(directory.file("outside.log"), 0644);
  // The link's name passes for a log's, so only the refusal to open links keeps its target at
  // 0644.
  std::filesystem::create_symlink(directory.file("outside.log"), logs + "/watchdog.log.2");
  std::filesystem::create_directory(logs + "/1001");
  ::chmod((logs + "/1001").c_str(), 0750);
  // A true log name one level down: it keeps 0644 because subfolders are not entered.
  make(logs + "/1001/watchdog.log", 0644);

  EXPECT_EQ(EarlierLogFiles::withhold(logs), 4);
  for (const std::string& name : earlier) EXPECT_EQ(modeOf(logs + "/" + name), 0600u) << name;
  EXPECT_EQ(modeOf(logs + "/notes.txt"), 0644u);
  EXPECT_EQ(modeOf(directory.file("outside.log")), 0644u);  // not through the link
  EXPECT_EQ(modeOf(logs + "/1001"), 0750u);
  EXPECT_EQ(modeOf(logs + "/1001/watchdog.log"), 0644u);
  EXPECT_EQ(modeOf(logs), 0750u);
  EXPECT_EQ(EarlierLogFiles::withhold(logs), 0);  // once closed, nothing more to do
  // A directory that cannot be opened counts as nothing closed, not as an error.
  EXPECT_EQ(EarlierLogFiles::withhold(directory.file("missing")), 0);
}

}  // namespace
}  // namespace pelorin::earlier_log_files_test
