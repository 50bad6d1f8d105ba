/*
 * Writes and reads the daemon's identity as an object with three required keys; no field is a
 * point in time, so the date form goes unused.
 */
#include "core/protocol/helper_info.h"

namespace pelorin {

JSONValue HelperInfo::toJSON(JSONDates) const {
  return JSONValue{{"version", version},
                   {"protocolVersion", protocolVersion},
                   {"configurationDigest", configurationDigest}};
}

HelperInfo HelperInfo::fromJSON(const JSONReader& reader) {
  // Values fill the members by position, so swapping the two texts would still compile.
  return HelperInfo{reader.require<std::string>("version"),
                    reader.require<std::int64_t>("protocolVersion"),
                    reader.require<std::string>("configurationDigest")};
}

}  // namespace pelorin
