#pragma once

// Helpers shared by the log tests: a private temporary directory and whole
// file reads. Test code only.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin::logtest {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelorin-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Log stamps are local time: the tests fix the zone to Moscow time (UTC+3,
// no daylight saving) so that their expectations hold on any machine.
class FixedTimeZone {
 public:
  FixedTimeZone() {
    if (const char* old = ::getenv("TZ")) previous_ = old, hadPrevious_ = true;
    ::setenv("TZ", "MSK-3", 1);
    ::tzset();
  }
  ~FixedTimeZone() {
    if (hadPrevious_) ::setenv("TZ", previous_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

inline std::string readWholeFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << bytes;
}

inline bool fileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

inline std::int64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// The lines of a file, split at line feeds, the empty piece after the last
// line feed left out.
inline std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string bytes = readWholeFile(path);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace pelorin::logtest
