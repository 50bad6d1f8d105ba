#include "core/log/log_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "core/base/utf8.h"
#include "core/log/log_files.h"
#include "core/log/log_time.h"

namespace pelorin::LogReading {

namespace {

// The length of a stamp and of the stamp with the two characters after it.
constexpr std::size_t kStampLength = 19;
constexpr std::size_t kStampWithGap = 21;

// Bytes read from a file.
struct ReadBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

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

  // Everything from `offset` to the end; none on any failure. `expected`
  // is what the size said was there; a file that grew meanwhile still reads
  // to its end. The bytes go straight into a buffer that is not cleared
  // first (the read fills it), which grows only for what was written after
  // the size was taken.
  std::optional<ReadBytes> readFrom(off_t offset, std::size_t expected) const {
    // One byte of room beyond what is expected: a file that did not grow
    // reads in one call and one more that finds its end.
    std::size_t room = expected + 1;
    auto bytes = std::make_unique_for_overwrite<char[]>(room);
    std::size_t filled = 0;
    while (true) {
      if (filled == room) {
        const std::size_t larger = room + std::max<std::size_t>(filled / 2, 65536);
        auto grown = std::make_unique_for_overwrite<char[]>(larger);
        std::memcpy(grown.get(), bytes.get(), filled);
        bytes = std::move(grown);
        room = larger;
      }
      const ssize_t count = ::pread(handle_, bytes.get() + filled, room - filled,
                                    offset + static_cast<off_t>(filled));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return std::nullopt;
      if (count == 0) break;
      filled += static_cast<std::size_t>(count);
    }
    return ReadBytes{std::move(bytes), filled};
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

bool passes(const WatchdogRecordView& record, const WatchdogFilter& filter) {
  if (filter.profileID && record.profileID != filter.profileID) return false;
  if (filter.failuresOnly && record.ok) return false;
  if (filter.clearedAt && record.time < *filter.clearedAt) return false;
  return true;
}

}  // namespace

namespace {

// The complete lines among the last bytes of one file, as views into the
// bytes read (repaired as a whole: a line feed never splits a UTF-8 piece).
// The views point into `bytes`, so a window stays where it was filled.
struct Window {
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  ReadBytes bytes;       // as read
  std::string repaired;  // the same with bad UTF-8 replaced, when it had any
  std::vector<std::string_view> lines;
};

void readWindow(const std::string& path, std::int64_t maxBytes, Window& into) {
  ReadOnlyFile file(path);
  if (!file.isReadable()) return;
  const off_t size = file.size();
  if (size < 0) return;
  const std::int64_t limit = std::max<std::int64_t>(maxBytes, 0);
  // One byte early: a line that starts exactly at the window's edge is whole.
  const off_t start = limit < size ? static_cast<off_t>(size - limit - 1) : 0;
  std::optional<ReadBytes> bytes = file.readFrom(start, static_cast<std::size_t>(size - start));
  if (!bytes) return;

  into.bytes = std::move(*bytes);
  std::string_view rest = into.bytes.view();
  if (start != 0) {
    const std::size_t firstBreak = rest.find('\n');
    if (firstBreak == std::string_view::npos) return;
    rest.remove_prefix(firstBreak + 1);
  }
  if (!isValidUTF8(rest)) {
    into.repaired = repairedUTF8(rest);
    rest = into.repaired;
  }
  while (!rest.empty()) {
    const std::size_t lineEnd = std::min(rest.find('\n'), rest.size());
    std::string_view piece = rest.substr(0, lineEnd);
    rest.remove_prefix(std::min(lineEnd + 1, rest.size()));
    if (piece.empty()) continue;
    if (piece.back() == '\r') piece.remove_suffix(1);
    into.lines.push_back(piece);
  }
}

// The last `limit` lines of a log and its newest copy, as views into the
// two windows.
std::vector<std::string_view> lastLines(const std::string& path, std::size_t limit,
                                        std::int64_t maxBytes, Window& live, Window& older) {
  readWindow(path, maxBytes, live);
  std::vector<std::string_view> result;
  if (live.lines.size() < limit) {
    readWindow(LogFiles::rotatedCopy(path, 1), maxBytes, older);
    result.reserve(older.lines.size() + live.lines.size());
    result.insert(result.end(), older.lines.begin(), older.lines.end());
  }
  result.insert(result.end(), live.lines.begin(), live.lines.end());
  return lastItems(std::move(result), limit);
}

}  // namespace

std::vector<std::string> tail(const std::string& path, std::int64_t maxBytes) {
  Window read;
  readWindow(path, maxBytes, read);
  return {read.lines.begin(), read.lines.end()};
}

std::vector<std::string> lines(const std::string& path, std::size_t limit, std::int64_t maxBytes) {
  Window live, older;
  const std::vector<std::string_view> views = lastLines(path, limit, maxBytes, live, older);
  return {views.begin(), views.end()};
}

void readWatchdogRecords(const std::string& directory, const WatchdogFilter& filter,
                         std::size_t limit,
                         const std::function<void(std::span<const WatchdogRecordView>)>& take) {
  Window live, older;
  const std::vector<std::string_view> raw =
      lastLines(LogFiles::watchdogLog(directory), saturatingTimes(limit, kWatchdogLineFactor),
                kMaxReadBytes, live, older);
  WatchdogRecord::Reader reader;
  // Newest first, so that reading stops once `limit` records passed; each
  // goes in front of the ones after it, so that they end up oldest first.
  std::vector<WatchdogRecordView> records(std::min(limit, raw.size()));
  std::size_t first = records.size();
  // Each line is read into the slot before the ones kept so far; the slot
  // is taken only when the record passes.
  for (auto line = raw.rbegin(); line != raw.rend() && first != 0; ++line) {
    WatchdogRecordView& record = records[first - 1];
    if (reader.read(*line, record) && passes(record, filter)) --first;
  }
  take(std::span<const WatchdogRecordView>(records).subspan(first));
}

std::vector<WatchdogRecord> watchdogRecords(const std::string& directory,
                                            const WatchdogFilter& filter, std::size_t limit) {
  std::vector<WatchdogRecord> records;
  readWatchdogRecords(directory, filter, limit, [&](std::span<const WatchdogRecordView> views) {
    records.reserve(views.size());
    for (const WatchdogRecordView& view : views) records.push_back(view.record());
  });
  return records;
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
