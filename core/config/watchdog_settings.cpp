/*
 * Limits, writes and reads the global watchdog settings. Reading and writing pass the periods
 * through untouched, so an out-of-range value survives a round trip. A default-constructed record
 * supplies the fallback for each key, which keeps the defaults in the member initialisers alone.
 */
#include "core/config/watchdog_settings.h"

#include <algorithm>

#include "core/json/json_writer.h"

namespace pelorin {

WatchdogSettings WatchdogSettings::clamped() const {
  // Starting from a full copy carries over the fields that have no range. A check period of 2
  // becomes 5 and one of 900 becomes 300.
  WatchdogSettings result = *this;
  result.periodSeconds = std::clamp(periodSeconds, kMinPeriodSeconds, kMaxPeriodSeconds);
  result.pingPeriodSeconds =
      std::clamp(pingPeriodSeconds, kMinPingPeriodSeconds, kMaxPingPeriodSeconds);
  return result;
}

JSONValue WatchdogSettings::toJSON(JSONDates dates) const {
  return JSONValue{{"periodSeconds", periodSeconds},
                   {"pingPeriodSeconds", pingPeriodSeconds},
                   {"recoveryAction", encodeJSON(recoveryAction, dates)},
                   {"checks", checks.toJSON(dates)},
                   {"showPing", showPing}};
}

WatchdogSettings WatchdogSettings::fromJSON(const JSONReader& reader) {
  WatchdogSettings defaults;
  WatchdogSettings result;
  result.periodSeconds = reader.get<std::int64_t>("periodSeconds", defaults.periodSeconds);
  result.pingPeriodSeconds =
      reader.get<std::int64_t>("pingPeriodSeconds", defaults.pingPeriodSeconds);
  result.recoveryAction = reader.get<RecoveryAction>("recoveryAction", defaults.recoveryAction);
  result.checks = reader.get<CheckToggles>("checks", defaults.checks);
  result.showPing = reader.get<bool>("showPing", defaults.showPing);
  return result;
}

}  // namespace pelorin
