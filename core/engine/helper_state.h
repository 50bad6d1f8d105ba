#pragma once

#include <map>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// What the engine keeps across restarts in state.json: the configuration it
// runs, the connections that are on (internal profiles first, then exits,
// each in configuration order) and the gateway pauses in force.
//
// JSON: {"configuration": ..., "enabled": [UUID...], "paused": {UUID: pause}}.
// "configuration" and "enabled" are required and every enabled element must
// be a UUID text (either letter case); "paused" is always written and may be
// missing or null on reading; a pause key that is no UUID is skipped with its
// value, a pause value that does not read fails the whole state.
struct HelperState {
  PelorinConfiguration configuration;
  std::vector<UUID> enabled;
  std::map<UUID, GatewayPause> paused;

  JSONValue toJSON(JSONDates dates) const;
  static HelperState fromJSON(const JSONReader& reader);

  friend bool operator==(const HelperState&, const HelperState&) = default;
};

}  // namespace pelorin
