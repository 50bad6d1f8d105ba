/*
 * Reads and writes through binary streams, so bytes pass unchanged, and asks the system for the
 * rest. A path that cannot be read gives an empty or marker value instead of an exception, and
 * only fixtureText() also fails the running test.
 */
#include "testlab/test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelorin::testlab {

std::string readWholeFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

std::string fixtureText(const std::string& name) {
  std::ifstream stream("testdata/" + name, std::ios::binary);
  EXPECT_TRUE(stream) << "testdata/" << name;
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << bytes;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, so a dangling link counts as existing; fileSize() and
  // fileMode() follow links and would report nothing there.
  return ::lstat(path.c_str(), &info) == 0;
}

std::int64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

unsigned fileMode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0;
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // Given an error_code, a directory that cannot be opened yields the end iterator and the loop
  // does not run.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string bytes = readWholeFile(path);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    // A last line without a line feed ends with the file. "a\n\nb" gives "a", "" and "b", while
    // "a\n" gives just "a", as start is then 2, the size.
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace pelorin::testlab
