/*
 * Keeps the start of a connected stretch across short breaks. interrupt notes when a break began,
 * and the next connect decides from its length whether the stretch goes on. The uptime text counts
 * from the start of the stretch, so a survived break is part of it.
 */
#include "core/status/uptime_tracker.h"

#include <functional>

#include "core/json/json_writer.h"
#include "core/status/duration_text.h"

namespace pelorin {

void UptimeTracker::connect(TimePoint now) {
  // A break of exactly 15 s is already long. If the clock went back, the difference is negative
  // and the break counts as short.
  const bool longBreak = interruptedAt && (now - *interruptedAt).count() >= kGraceSeconds;
  if (!connectedSince || longBreak) connectedSince = now;
  // Cleared in both cases, so that the next break is measured from its own start.
  interruptedAt.reset();
}

void UptimeTracker::interrupt(TimePoint now) {
  if (connectedSince && !interruptedAt) interruptedAt = now;
}

std::optional<std::string> UptimeTracker::uptimeText(TimePoint now) const {
  if (!connectedSince) return std::nullopt;
  return DurationText::format((now - *connectedSince).count());
}

JSONValue UptimeTracker::toJSON(JSONDates dates) const {
  JSONValue result = JSONValue::object();
  if (connectedSince) result["connectedSince"] = encodeJSONTime(*connectedSince, dates);
  if (interruptedAt) result["interruptedAt"] = encodeJSONTime(*interruptedAt, dates);
  return result;
}

UptimeTracker UptimeTracker::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  return UptimeTracker{reader.optional<TimePoint>("connectedSince"),
                       reader.optional<TimePoint>("interruptedAt")};
}

}  // namespace pelorin

std::size_t std::hash<pelorin::UptimeTracker>::operator()(
    const pelorin::UptimeTracker& tracker) const noexcept {
  const auto timeHash = [](const std::optional<pelorin::TimePoint>& time) -> std::size_t {
    // Adding 1 keeps a set time whose hash is 0 apart from an absent one.
    return time ? std::hash<double>{}(time->time_since_epoch().count()) + 1 : 0;
  };
  // The factor makes the two fields count differently, so one time moved from one field to the
  // other changes the hash.
  return timeHash(tracker.connectedSince) * 31 + timeHash(tracker.interruptedAt);
}
