/*
 * Converts the engine's saved state to JSON and back, leaving the nested values to their own
 * converters.
 */
#include "core/engine/helper_state.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue HelperState::toJSON(JSONDates dates) const {
  JSONValue json = JSONValue::object();
  // The same date form goes to all three members, so one document never mixes forms.
  json["configuration"] = configuration.toJSON(dates);
  json["enabled"] = encodeJSON(enabled, dates);
  json["paused"] = encodeJSON(paused, dates);
  return json;
}

HelperState HelperState::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  HelperState state;
  state.configuration = reader.require<PelorinConfiguration>("configuration");
  state.enabled = reader.require<std::vector<UUID>>("enabled");
  // Without this member the map stays empty.
  if (auto paused = reader.member("paused")) state.paused = paused->mapByUUID<GatewayPause>();
  return state;
}

}  // namespace pelorin
