#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_value.h"

// The reply records of the exit-server setup script and of key generation.
// The argument record (RunServerScriptArgs) lives with the other argument
// records, the progress entry of a running script with the state records.

namespace pelorin {

// The script for one exit, ready to show or run.
struct ServerScriptReply {
  std::string title;
  std::string host;  // the exit's endpoint host as stored; may be empty
  std::string user;
  std::string text;
  std::string publicKey;  // the client's public key, Base64
  bool hasPresharedKey = false;
  std::string source;  // "form" or "saved"

  JSONValue toJSON(JSONDates dates) const;
  static ServerScriptReply fromJSON(const JSONReader& reader);
  friend bool operator==(const ServerScriptReply&, const ServerScriptReply&) = default;
};

// The exit's values after the changes a script's report makes; a value is
// there exactly when the matching flag of ServerScriptApplied is set.
struct ServerScriptFields {
  std::optional<std::string> tunnelAddress;
  std::optional<std::string> serverPublicKey;
  std::optional<std::string> endpointHost;
  std::optional<bool> vpsMask;
  std::optional<bool> mask;
  std::optional<std::int64_t> endpointPort;

  JSONValue toJSON(JSONDates dates) const;
  static ServerScriptFields fromJSON(const JSONReader& reader);
  friend bool operator==(const ServerScriptFields&, const ServerScriptFields&) = default;
};

// Which of those changes happen. Every flag is required when read.
struct ServerScriptApplied {
  bool addressChanged = false;
  bool serverKeyChanged = false;
  bool hostFilled = false;
  bool maskRecorded = false;
  bool maskAdopted = false;
  bool portAdopted = false;

  JSONValue toJSON(JSONDates dates) const;
  static ServerScriptApplied fromJSON(const JSONReader& reader);
  friend bool operator==(const ServerScriptApplied&, const ServerScriptApplied&) = default;
};

// The outcome of one script run. Read leniently: `canceled`, `fields` and
// `applied` may be missing or null and then mean not stopped, nothing
// changed and no change applied; a present `fields` or `applied` is read by
// its own strict rules.
struct RunServerScriptReply {
  bool ok = false;
  std::string output;
  std::optional<std::int64_t> exitCode;
  std::optional<std::string> message;
  bool timedOut = false;
  bool canceled = false;
  std::optional<std::string> stage;
  std::optional<bool> mask;
  ServerScriptFields fields;
  ServerScriptApplied applied;

  JSONValue toJSON(JSONDates dates) const;
  static RunServerScriptReply fromJSON(const JSONReader& reader);
  friend bool operator==(const RunServerScriptReply&, const RunServerScriptReply&) = default;
};

// A new WireGuard key pair and preshared key, each Base64 of 32 bytes.
struct GeneratedKeysReply {
  std::string privateKey;
  std::string publicKey;
  std::string presharedKey;

  JSONValue toJSON(JSONDates dates) const;
  static GeneratedKeysReply fromJSON(const JSONReader& reader);
  friend bool operator==(const GeneratedKeysReply&, const GeneratedKeysReply&) = default;
};

}  // namespace pelorin
