#include "core/log/log_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/base/utf8.h"
#include "core/log/log_files.h"
#include "core/log/log_time.h"

namespace pelorin::LogReading {

namespace {

// The length of a stamp and of the stamp with the two characters after it.
constexpr std::size_t kStampLength = 19;
constexpr std::size_t kStampWithGap = 21;

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path)
      : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~ReadOnlyFile() {
    if (handle_ >= 0) ::close(handle_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Only regular files are read: a pipe or a device could block or never end.
  bool isReadable() const {
    struct stat info {};
    return handle_ >= 0 && ::fstat(handle_, &info) == 0 && S_ISREG(info.st_mode);
  }

  // Everything from `offset` to the end; none on any failure.
  std::optional<std::string> readFrom(off_t offset) const {
    if (::lseek(handle_, offset, SEEK_SET) != offset) return std::nullopt;
    std::string bytes;
    char chunk[65536];
    while (true) {
      const ssize_t count = ::read(handle_, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return std::nullopt;
      if (count == 0) return bytes;
      bytes.append(chunk, static_cast<std::size_t>(count));
    }
  }

  off_t size() const { return ::lseek(handle_, 0, SEEK_END); }

 private:
  int handle_;
};

template <typename T>
std::vector<T> lastItems(std::vector<T> items, std::size_t limit) {
  if (items.size() > limit)
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(limit));
  return items;
}

std::size_t saturatingTimes(std::size_t value, std::size_t factor) {
  return value > std::numeric_limits<std::size_t>::max() / factor
             ? std::numeric_limits<std::size_t>::max()
             : value * factor;
}

ConnectionLogLine connectionLine(const std::string& line) {
  const std::u32string characters = decodeUTF8(line, BadBytes::eachByte);
  if (characters.size() > kStampWithGap) {
    if (auto time = LogTime::parse(encodeUTF8(characters.substr(0, kStampLength)))) {
      return {time, encodeUTF8(characters.substr(kStampWithGap))};
    }
  }
  return {std::nullopt, line};
}

bool passes(const WatchdogRecord& record, const WatchdogFilter& filter) {
  if (filter.profileID && record.profileID != filter.profileID) return false;
  if (filter.failuresOnly && record.ok) return false;
  if (filter.clearedAt && record.time < *filter.clearedAt) return false;
  return true;
}

}  // namespace

std::vector<std::string> tail(const std::string& path, std::int64_t maxBytes) {
  ReadOnlyFile file(path);
  if (!file.isReadable()) return {};
  const off_t size = file.size();
  if (size < 0) return {};
  const std::int64_t window = std::max<std::int64_t>(maxBytes, 0);
  // One byte early: a line that starts exactly at the window's edge is whole.
  const off_t start = window < size ? static_cast<off_t>(size - window - 1) : 0;
  std::optional<std::string> bytes = file.readFrom(start);
  if (!bytes) return {};

  std::string_view rest = *bytes;
  if (start != 0) {
    const std::size_t firstBreak = rest.find('\n');
    if (firstBreak == std::string_view::npos) return {};
    rest.remove_prefix(firstBreak + 1);
  }

  std::vector<std::string> result;
  while (!rest.empty()) {
    const std::size_t lineEnd = std::min(rest.find('\n'), rest.size());
    std::string_view piece = rest.substr(0, lineEnd);
    rest.remove_prefix(std::min(lineEnd + 1, rest.size()));
    if (piece.empty()) continue;
    if (piece.back() == '\r') piece.remove_suffix(1);
    result.push_back(repairedUTF8(piece));
  }
  return result;
}

std::vector<std::string> lines(const std::string& path, std::size_t limit, std::int64_t maxBytes) {
  std::vector<std::string> result = tail(path, maxBytes);
  if (result.size() < limit) {
    std::vector<std::string> older = tail(LogFiles::rotatedCopy(path, 1), maxBytes);
    result.insert(result.begin(), std::make_move_iterator(older.begin()),
                  std::make_move_iterator(older.end()));
  }
  return lastItems(std::move(result), limit);
}

std::vector<WatchdogRecord> watchdogRecords(const std::string& directory,
                                            const WatchdogFilter& filter, std::size_t limit) {
  const std::vector<std::string> raw = lines(
      LogFiles::watchdogLog(directory), saturatingTimes(limit, kWatchdogLineFactor), kMaxReadBytes);
  std::vector<WatchdogRecord> records;
  for (const std::string& line : raw) {
    std::optional<WatchdogRecord> record = WatchdogRecord::parse(line);
    if (record && passes(*record, filter)) records.push_back(std::move(*record));
  }
  return lastItems(std::move(records), limit);
}

std::vector<ConnectionLogLine> connectionLines(const UUID& id, const std::string& directory,
                                               std::size_t limit,
                                               std::optional<TimePoint> clearedAt) {
  std::vector<ConnectionLogLine> result;
  for (const std::string& line :
       lines(LogFiles::connectionLog(directory, id), limit, kMaxReadBytes)) {
    result.push_back(connectionLine(line));
  }
  if (!clearedAt) return result;
  // A line without a stamp counts as infinitely old.
  const auto first = std::find_if(result.begin(), result.end(), [&](const ConnectionLogLine& line) {
    return line.time && *line.time >= *clearedAt;
  });
  result.erase(result.begin(), first);
  return result;
}

std::string fileSignature(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "-";
  const double modified =
      static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return std::to_string(static_cast<long long>(info.st_size)) + "@" +
         LogTime::epochSecondsText(modified);
}

std::string signature(const std::string& path) {
  return fileSignature(path) + "|" + fileSignature(LogFiles::rotatedCopy(path, 1));
}

}  // namespace pelorin::LogReading
