#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// The writer of one log file. It appends whole lines, keeps the live file
// below a size limit by moving it to numbered copies (path.1 the newest, up
// to path.N), and deletes the copies on request. Any thread may call it;
// each object serialises its own work, and each path must have one object.
//
// The file is opened without blocking and never through a link; only a
// regular file is written, so a FIFO, a folder or a link in its place can
// neither hang the writer nor take the lines. A line the file cannot take
// is dropped, and the first of a run of such failures is reported through
// the `Report` callback with a text for the administrator; the next line
// that is written ends the run. A line cut short (a full disk) is taken
// back out of the file, so the next line never joins it.
//
// Files are made readable and writable by their owner only (mode 0600). A
// file given an `owner` belongs to that user: its folder is that user's log
// folder (see OwnerLogFolder), made and checked before every open; the file
// is made theirs, and a file there that is not theirs alone (another
// owner, or a second name elsewhere) is not written.
class RotatingLogFile {
 public:
  using Report = std::function<void(const std::string& text)>;

  // Touches no file. Copy counts above kMaxRotatedCount are cut to it. The
  // default report goes to standard error as one line.
  RotatingLogFile(std::string path, std::int64_t maxBytes, std::int64_t rotatedCount,
                  Report report = reportOnStandardError,
                  std::optional<std::uint32_t> owner = std::nullopt);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  static constexpr std::int64_t kMaxRotatedCount = 999;
  // The longest line written, line feed included; a longer line is cut at a
  // character boundary and ends in "…".
  static constexpr std::size_t kMaxLineBytes = 65536;

  // Appends one line, adding the final line feed when it lacks one. A line
  // that would take a non-empty file past the limit first rotates the file.
  void append(std::string_view line);
  // Appends the lines in order, each as `append` would (rotations included),
  // in as few writes as the limit allows: a report of a hundred thousand
  // lines costs a few system calls, not two for every line.
  void appendLines(const std::vector<std::string>& lines);

  // Deletes the numbered copies; the live file and its handle stay.
  void removeRotated();

  const std::string& path() const { return path_; }
  std::int64_t maxBytes() const { return maxBytes_; }
  std::int64_t rotatedCount() const { return rotatedCount_; }
  const std::optional<std::uint32_t>& owner() const { return owner_; }

  // Writes the text and a line feed to standard error in one write.
  static void reportOnStandardError(const std::string& text);

 private:
  // Whole lines waiting for the live file, and where each ends.
  struct Pending {
    std::string bytes;
    std::vector<std::size_t> ends;
  };
  void open();                                         // with lock_ held
  void rotate();                                       // with lock_ held
  void take(std::string_view line, Pending& pending);  // with lock_ held
  void write(Pending& pending);                        // with lock_ held
  void closeHandle();
  void failed(const std::string& reason);  // with lock_ held
  std::string copyPath(std::int64_t index) const;

  const std::string path_;
  const std::int64_t maxBytes_;
  const std::int64_t rotatedCount_;
  const Report report_;
  const std::optional<std::uint32_t> owner_;
  int handle_ = -1;          // the live file, open for appending; -1 when closed
  std::int64_t size_ = 0;    // bytes in the live file as far as this object knows
  std::string openFailure_;  // why the last open failed
  bool reported_ = false;    // the current run of failures has been reported
  std::mutex lock_;
};

}  // namespace pelorin
