#pragma once

#include <map>
#include <string>

#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// The password of an internal connection (empty when none is stored).
// JSON: "password", absent or null reads as "", always written.
struct InternalSecrets {
  std::string password;

  JSONValue toJSON(JSONDates dates) const;
  static InternalSecrets fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(password); }
  friend bool operator==(const InternalSecrets&, const InternalSecrets&) = default;
};

// This computer's WireGuard keys for an exit (base64 of 32 bytes; the
// preshared key empty when the exit uses none). JSON: both keys required,
// both always written.
struct ExitSecrets {
  std::string privateKey;
  std::string presharedKey;

  JSONValue toJSON(JSONDates dates) const;
  static ExitSecrets fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(privateKey).add(presharedKey); }
  friend bool operator==(const ExitSecrets&, const ExitSecrets&) = default;
};

// The passwords and keys of all connections, kept apart from the
// configuration and keyed by connection id. A missing entry means no stored
// secrets.
//
// JSON: {"internals": {ID: ...}, "exits": {ID: ...}}, both always written
// with upper-case ids. Member names that are no UUID are dropped. The old key
// "openVPN" is read only when "internals" is absent or null, never written.
struct SecretsBundle {
  std::map<UUID, InternalSecrets> internals;
  std::map<UUID, ExitSecrets> exits;

  JSONValue toJSON(JSONDates dates) const;
  static SecretsBundle fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(internals).add(exits); }
  friend bool operator==(const SecretsBundle&, const SecretsBundle&) = default;
};

}  // namespace pelorin
