#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/base/time_point.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// When a connection got connected, and when a short interruption (a soft
// reconnect) began, so that the connected time survives a brief break.
struct UptimeTracker {
  // An interruption shorter than this keeps the connected time.
  static constexpr double kGraceSeconds = 15;

  std::optional<TimePoint> connectedSince;
  std::optional<TimePoint> interruptedAt;

  // The connection is (again) connected at `now`: a new stretch begins unless
  // one is running and any interruption of it was shorter than the grace.
  void connect(TimePoint now);
  // A soft reconnect began at `now`; the first one of a stretch counts.
  void interrupt(TimePoint now);
  // Every hard restart, retry, stop and failure forgets both times.
  void reset() { *this = UptimeTracker{}; }

  // How long the connection has been connected at `now`, as the short
  // duration text, or none before it connected.
  std::optional<std::string> uptimeText(TimePoint now) const;

  // Each key is written only when its time is set, in the document's date form.
  JSONValue toJSON(JSONDates dates) const;
  static UptimeTracker fromJSON(const JSONReader& reader);

  friend bool operator==(const UptimeTracker&, const UptimeTracker&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::UptimeTracker> {
  std::size_t operator()(const pelorin::UptimeTracker& tracker) const noexcept;
};
