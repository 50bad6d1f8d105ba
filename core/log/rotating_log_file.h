#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace pelorin {

// The writer of one log file. It appends whole lines, keeps the live file
// below a size limit by moving it to numbered copies (path.1 the newest, up
// to path.N), and deletes the copies on request. Nothing it does reports an
// error: a line the file cannot take is dropped. Any thread may call it;
// each object serialises its own work, and each path must have one object.
class RotatingLogFile {
 public:
  // Touches no file. Copy counts above kMaxRotatedCount are cut to it.
  RotatingLogFile(std::string path, std::int64_t maxBytes, std::int64_t rotatedCount);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  static constexpr std::int64_t kMaxRotatedCount = 999;

  // Appends one line, adding the final line feed when it lacks one. A line
  // that would take a non-empty file past the limit first rotates the file.
  void append(std::string_view line);

  // Deletes the numbered copies; the live file and its handle stay.
  void removeRotated();

  const std::string& path() const { return path_; }
  std::int64_t maxBytes() const { return maxBytes_; }
  std::int64_t rotatedCount() const { return rotatedCount_; }

 private:
  void open();    // with lock_ held
  void rotate();  // with lock_ held
  void closeHandle();
  std::string copyPath(std::int64_t index) const;

  const std::string path_;
  const std::int64_t maxBytes_;
  const std::int64_t rotatedCount_;
  int handle_ = -1;        // the live file, open for appending; -1 when closed
  std::int64_t size_ = 0;  // bytes in the live file as far as this object knows
  std::mutex lock_;
};

}  // namespace pelorin
