/*
 * Converts a CheckLogState to and from JSON; both directions must keep the same keys, and only
 * writing takes the date form from the caller.
 */
#include "core/protocol/check_log_state.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue CheckLogState::toJSON(JSONDates dates) const {
  return JSONValue{{"signature", signature}, {"loggedAt", encodeJSON(loggedAt, dates)}};
}

CheckLogState CheckLogState::fromJSON(const JSONReader& reader) {
  CheckLogState state;
  state.signature = reader.require<std::string>("signature");
  state.loggedAt = reader.require<TimePoint>("loggedAt");
  return state;
}

}  // namespace pelorin
