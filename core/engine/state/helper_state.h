#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// What the engine keeps across restarts in state.json: the configuration it
// runs, the connections that are on (internal profiles first, then exits,
// each in configuration order), the gateway pauses in force and the user
// who owns the configuration and secrets.
//
// JSON: {"configuration": ..., "enabled": [UUID...], "paused": {UUID: pause},
// "owner": uid}; "owner" only when there is one, and a value that is no
// user id (not an integer from 0 to 4294967295) reads as none.
// "configuration" and "enabled" are required and every enabled element must
// be a UUID text (either letter case); "paused" is always written and may be
// missing or null on reading; a pause key that is no UUID is skipped with its
// value, a pause value that does not read fails the whole state.
struct HelperState {
  PelorinConfiguration configuration;
  std::vector<UUID> enabled;
  std::map<UUID, GatewayPause> paused;
  std::optional<std::uint32_t> owner;

  JSONValue toJSON(JSONDates dates) const;
  static HelperState fromJSON(const JSONReader& reader);

  friend bool operator==(const HelperState&, const HelperState&) = default;
};

}  // namespace pelorin
