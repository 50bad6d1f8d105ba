#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/log/connection_log_line.h"
#include "core/log/watchdog_record.h"

// The reply records of the two log commands. The argument records
// (WatchdogLogArgs, ConnectionLogArgs) live with the other argument records.

namespace pelorin {

// How many entries a log reply holds at most: the default when the request
// names no limit, and the bounds a given limit is brought into. The
// catalogue publishes the same numbers.
struct LogLimit {
  static constexpr std::int64_t kDefault = 2000;
  static constexpr std::int64_t kMin = 1;
  static constexpr std::int64_t kMax = 10000;

  // The limit to use for a request's value: none gives the default, a value
  // outside the bounds the nearer bound.
  static std::size_t effective(std::optional<std::int64_t> requested);
};

// One watchdog record as a reply carries it: a field-by-field copy.
struct WatchdogRecordInfo {
  TimePoint time{};
  bool ok = false;
  std::optional<UUID> profileID;
  std::string profileName;
  std::string check;
  std::string result;
  std::string action;

  static WatchdogRecordInfo from(const WatchdogRecordView& record);
  JSONValue toJSON(JSONDates dates) const;
  static WatchdogRecordInfo fromJSON(const JSONReader& reader);
  friend bool operator==(const WatchdogRecordInfo&, const WatchdogRecordInfo&) = default;
};

struct WatchdogLogReply {
  std::vector<WatchdogRecordInfo> records;  // oldest first
  std::string signature;

  // The reply of records read in place, written straight as the compact
  // JSON text of the reply they make (as AgentFraming writes toJSON's
  // value, dates as seconds since 1970), in one allocation and without a
  // record of their own. The views' texts must be valid UTF-8, as the log
  // reader gives them.
  static std::string compactJSON(std::span<const WatchdogRecordView> records,
                                 std::string_view signature);

  JSONValue toJSON(JSONDates dates) const;
  static WatchdogLogReply fromJSON(const JSONReader& reader);
  friend bool operator==(const WatchdogLogReply&, const WatchdogLogReply&) = default;
};

// One line of a connection log: its stamp when it has one, and the rest.
struct ConnectionLogLineInfo {
  std::optional<TimePoint> time;
  std::string text;

  static ConnectionLogLineInfo from(ConnectionLogLine line);
  JSONValue toJSON(JSONDates dates) const;
  static ConnectionLogLineInfo fromJSON(const JSONReader& reader);
  friend bool operator==(const ConnectionLogLineInfo&, const ConnectionLogLineInfo&) = default;
};

struct ConnectionLogReply {
  std::vector<ConnectionLogLineInfo> lines;  // oldest first
  std::string signature;
  JSONValue toJSON(JSONDates dates) const;
  static ConnectionLogReply fromJSON(const JSONReader& reader);
  friend bool operator==(const ConnectionLogReply&, const ConnectionLogReply&) = default;
};

}  // namespace pelorin
