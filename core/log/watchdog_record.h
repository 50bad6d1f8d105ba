#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/log/log_time.h"

namespace pelorin {

struct WatchdogRecordView;

// One line of the watchdog log: the result of one periodic check.
struct WatchdogRecord {
  TimePoint time{};               // when the check ran
  bool ok = false;                // whether it passed
  std::optional<UUID> profileID;  // none for a check not tied to a connection
  std::string profileName;        // the connection's name as the user sees it
  std::string check;              // the check's title
  std::string result;             // what the check found
  std::string action;             // what the watchdog did about it

  // Seven tab-separated fields: stamp, "OK" or "СБОЙ", upper-case UUID or "-",
  // name, check, result, action. Tabs and line breaks inside a field become
  // spaces, so a line always has seven fields. No final line feed.
  std::string line() const;

  // Reads a line written by line(); none when it has fewer than seven fields
  // or no readable stamp. Fields after the seventh are ignored.
  static std::optional<WatchdogRecord> parse(std::string_view line);

  // Reads the lines of one pass over a log as `parse` does, with what
  // lines in a row share (the hour of their stamps, the last connection id)
  // worked out once.
  class Reader {
   public:
    std::optional<WatchdogRecord> parse(std::string_view line);
    // The same record read in place into `record`, its texts views into
    // `line`; false, with `record` left as it was, where parse gives none.
    // (Written field by field into its place: a record built aside and
    // copied costs more than reading it, as the copy waits on the stores.)
    bool read(std::string_view line, WatchdogRecordView& record);

   private:
    // The connection ids of the last lines, as a log interleaves a few.
    struct KnownID {
      std::string text;
      std::optional<UUID> id;
    };
    const std::optional<UUID>& profileID(std::string_view text);

    LogTime::StampReader stamps_;
    std::array<KnownID, 8> knownIDs_;
    std::size_t nextKnown_ = 0;
  };

  // A stable key for lists: seconds since 1970 | UUID or "-" | check | result.
  std::string id() const;

  friend bool operator==(const WatchdogRecord&, const WatchdogRecord&) = default;
};

// A watchdog record read from a line without copying its texts: they are
// views into the line's bytes and as good as those are.
struct WatchdogRecordView {
  TimePoint time{};
  bool ok = false;
  std::optional<UUID> profileID;
  std::string_view profileName;
  std::string_view check;
  std::string_view result;
  std::string_view action;

  WatchdogRecord record() const;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::WatchdogRecord> {
  std::size_t operator()(const pelorin::WatchdogRecord& record) const noexcept;
};
