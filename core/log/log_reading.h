#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/log/connection_log_line.h"
#include "core/log/watchdog_record.h"

namespace pelorin {

// Which watchdog records a reader wants.
struct WatchdogFilter {
  std::optional<UUID> profileID;       // only this connection's records; none: all
  bool failuresOnly = false;           // only failed checks
  std::optional<TimePoint> clearedAt;  // only records at or after this moment

  friend bool operator==(const WatchdogFilter&, const WatchdogFilter&) = default;
};

// Reading the logs back for display. Every read looks at no more than the
// last MiB of a file (plus the byte before it), and never changes a file.
// Nothing fails: what cannot be read gives fewer lines.
namespace LogReading {

inline constexpr std::int64_t kMaxReadBytes = 1048576;
// The watchdog reader takes this many times the lines it was asked for, so
// that the filter has room to work without reading the whole history.
inline constexpr std::size_t kWatchdogLineFactor = 4;

// The complete lines among the last maxBytes bytes of one file, in file
// order; empty lines left out, one final carriage return dropped from each,
// invalid UTF-8 repaired.
std::vector<std::string> tail(const std::string& path, std::int64_t maxBytes);

// The newest `limit` lines of a log, the newest rotated copy (path.1) put in
// front when the live file has too few.
std::vector<std::string> lines(const std::string& path, std::size_t limit, std::int64_t maxBytes);

// The newest `limit` records of the watchdog log that pass the filter,
// oldest first.
std::vector<WatchdogRecord> watchdogRecords(const std::string& directory,
                                            const WatchdogFilter& filter, std::size_t limit);

// The same records handed to `take` all at once, oldest first, without
// copying their texts: the views point into the bytes read (valid UTF-8)
// and are good only during that call.
void readWatchdogRecords(const std::string& directory, const WatchdogFilter& filter,
                         std::size_t limit,
                         const std::function<void(std::span<const WatchdogRecordView>)>& take);

// The newest `limit` lines of one connection's log, oldest first; with
// clearedAt, only from the first stamped line at or after that moment on.
std::vector<ConnectionLogLine> connectionLines(const UUID& id, const std::string& directory,
                                               std::size_t limit,
                                               std::optional<TimePoint> clearedAt);

// One file's size and modification time ("1234@1714972089.25"), or "-" when
// its attributes cannot be read.
std::string fileSignature(const std::string& path);

// The live file's signature, "|", the newest copy's: it changes with every
// append, rotation and removal of the copies.
std::string signature(const std::string& path);

}  // namespace LogReading
}  // namespace pelorin

template <>
struct std::hash<pelorin::WatchdogFilter> {
  std::size_t operator()(const pelorin::WatchdogFilter& filter) const noexcept {
    std::size_t seed = filter.profileID ? std::hash<pelorin::UUID>()(*filter.profileID) : 0;
    seed = seed * 31 + (filter.failuresOnly ? 1 : 0);
    if (filter.clearedAt)
      seed = seed * 31 + std::hash<double>()(pelorin::secondsSince1970(*filter.clearedAt));
    return seed;
  }
};
