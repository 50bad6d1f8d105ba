#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/hasher.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/protocol/build_version.h"

namespace pelorin {

namespace HelperConstants {
// The daemon's version text, reported in `hello` and sent by the control tool.
inline constexpr const char* version = kBuildVersion;
// The generation of requests and responses this system speaks; a service
// that answers another one is incompatible.
inline constexpr std::int64_t protocolVersion = 3;
}  // namespace HelperConstants

// The daemon's identity, the answer to `hello`.
//
// JSON: "version", "protocolVersion" and "configurationDigest", all required.
struct HelperInfo {
  std::string version;
  std::int64_t protocolVersion = 0;
  std::string configurationDigest;  // of the configuration the daemon runs

  JSONValue toJSON(JSONDates dates) const;
  static HelperInfo fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(version).add(protocolVersion).add(configurationDigest);
  }
  friend bool operator==(const HelperInfo&, const HelperInfo&) = default;
};

}  // namespace pelorin
