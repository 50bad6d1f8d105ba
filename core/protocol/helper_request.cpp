/*
 * Turns requests into JSON and back. The outer toJSON and fromJSON hand the variant to CaseCoding,
 * which deals with the case name, while each case here writes and reads only its own payload.
 * Cases without a payload take their coding from EmptyCase. The unlabelled keys "_0" and "_1"
 * follow the order of the members, so reordering members or keys on one side breaks the match
 * between writer and reader.
 */
#include "core/protocol/helper_request.h"

#include "core/json/json_writer.h"

namespace pelorin {

using Request = HelperRequest;

JSONValue Request::Hello::toJSON(JSONDates dates) const {
  JSONValue payload{{"clientVersion", clientVersion}};
  setIfPresent(payload, "language", language, dates);
  return payload;
}

Request::Hello Request::Hello::fromJSON(const JSONReader& payload) {
  return Hello{payload.require<std::string>("clientVersion"),
               payload.optional<std::string>("language")};
}

JSONValue Request::ApplyConfiguration::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", configuration.toJSON(dates)}};
}

Request::ApplyConfiguration Request::ApplyConfiguration::fromJSON(const JSONReader& payload) {
  return ApplyConfiguration{payload.require<PelorinConfiguration>("_0")};
}

JSONValue Request::StageRemote::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", configuration.toJSON(dates)}, {"_1", secrets.toJSON(dates)}};
}

Request::StageRemote Request::StageRemote::fromJSON(const JSONReader& payload) {
  return StageRemote{payload.require<PelorinConfiguration>("_0"),
                     payload.require<SecretsBundle>("_1")};
}

JSONValue Request::UpdateSecrets::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", encodeJSON(changes, dates)}};
}

// The changes travel as one list under "_0", and their order is kept.
Request::UpdateSecrets Request::UpdateSecrets::fromJSON(const JSONReader& payload) {
  return UpdateSecrets{payload.require<std::vector<SecretsChange>>("_0")};
}

JSONValue Request::ReplaceAll::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", configuration.toJSON(dates)}, {"_1", secrets.toJSON(dates)}};
}

// The payload has the same shape as that of StageRemote; only the case name tells the two requests
// apart.
Request::ReplaceAll Request::ReplaceAll::fromJSON(const JSONReader& payload) {
  return ReplaceAll{payload.require<PelorinConfiguration>("_0"),
                    payload.require<SecretsBundle>("_1")};
}

JSONValue Request::SetEnabled::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", encodeJSON(id, dates)}, {"_1", enabled}};
}

Request::SetEnabled Request::SetEnabled::fromJSON(const JSONReader& payload) {
  return SetEnabled{payload.require<UUID>("_0"), payload.require<bool>("_1")};
}

JSONValue Request::Pause::toJSON(JSONDates dates) const {
  JSONValue object{{"_0", encodeJSON(id, dates)}};
  // Without a pause the key is left out, and that absence is the order to end the pause: {"_0":
  // id} ends it, {"_0": id, "_1": pause} sets it.
  setIfPresent(object, "_1", pause, dates);
  return object;
}

Request::Pause Request::Pause::fromJSON(const JSONReader& payload) {
  return Pause{payload.require<UUID>("_0"), payload.optional<GatewayPause>("_1")};
}

JSONValue Request::Probe::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", encodeJSON(id, dates)}};
}

Request::Probe Request::Probe::fromJSON(const JSONReader& payload) {
  return Probe{payload.require<UUID>("_0")};
}

JSONValue Request::ClearLogs::toJSON(JSONDates dates) const {
  // Starts as an empty object, because a default JSON value is null: without an id the payload
  // must still be {}.
  JSONValue object = JSONValue::object();
  setIfPresent(object, "_0", id, dates);
  return object;
}

Request::ClearLogs Request::ClearLogs::fromJSON(const JSONReader& payload) {
  // A missing or null "_0" is no error here but selects the watchdog log.
  return ClearLogs{payload.optional<UUID>("_0")};
}

JSONValue Request::toJSON(JSONDates dates) const {
  return CaseCoding::writeVariant(value, dates);
}

Request Request::fromJSON(const JSONReader& reader) {
  // The case is found by name among the alternatives of Case, so a new request must be added to
  // that variant to be readable.
  return Request{CaseCoding::readVariant<Case>(reader)};
}

}  // namespace pelorin
