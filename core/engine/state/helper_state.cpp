/*
 * Turns the kept engine state into JSON and back, strict about the configuration and the enabled
 * list and lenient about the owner.
 */
#include "core/engine/state/helper_state.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue HelperState::toJSON(JSONDates dates) const {
  JSONValue json = JSONValue::object();
  json["configuration"] = configuration.toJSON(dates);
  json["enabled"] = encodeJSON(enabled, dates);
  json["paused"] = encodeJSON(paused, dates);
  if (owner) json["owner"] = static_cast<std::int64_t>(*owner);
  return json;
}

HelperState HelperState::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  HelperState state;
  state.configuration = reader.require<PelorinConfiguration>("configuration");
  state.enabled = reader.require<std::vector<UUID>>("enabled");
  if (auto paused = reader.member("paused")) state.paused = paused->mapByUUID<GatewayPause>();
  if (auto owner = reader.member("owner"); owner && owner->value().is_number_integer()) {
    // Read in 64 bits and tested before the cast: 4294967296 would otherwise wrap to 0, which is
    // root's id.
    const std::int64_t uid = owner->integer();
    if (uid >= 0 && uid <= std::numeric_limits<std::uint32_t>::max())
      state.owner = static_cast<std::uint32_t>(uid);
  }
  return state;
}

}  // namespace pelorin
