/*
 * Writes the payload object of each response case that carries a value and reads it back, while
 * CaseCoding adds or picks the outer key that names the case. Both directions keep the value under
 * "_0", so the two halves of a case must change together. A missing value is an error, since each
 * is read with require.
 */
#include "core/protocol/helper_response.h"

namespace pelorin {

using Response = HelperResponse;

JSONValue Response::Hello::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", info.toJSON(dates)}};
}

Response::Hello Response::Hello::fromJSON(const JSONReader& payload) {
  return Hello{payload.require<HelperInfo>("_0")};
}

JSONValue Response::Snapshot::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", snapshot.toJSON(dates)}};
}

Response::Snapshot Response::Snapshot::fromJSON(const JSONReader& payload) {
  return Snapshot{payload.require<EngineSnapshot>("_0")};
}

JSONValue Response::Probe::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", report.toJSON(dates)}};
}

Response::Probe Response::Probe::fromJSON(const JSONReader& payload) {
  return Probe{payload.require<RouteProbeReport>("_0")};
}

// A message holds no dates, so the date form goes unused.
JSONValue Response::Failure::toJSON(JSONDates) const {
  return JSONValue{{"_0", message}};
}

Response::Failure Response::Failure::fromJSON(const JSONReader& payload) {
  return Failure{payload.require<std::string>("_0")};
}

JSONValue Response::toJSON(JSONDates dates) const {
  return CaseCoding::writeVariant(value, dates);
}

Response Response::fromJSON(const JSONReader& reader) {
  return Response{CaseCoding::readVariant<Case>(reader)};
}

}  // namespace pelorin
