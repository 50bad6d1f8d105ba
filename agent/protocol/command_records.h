#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/forms/edit_records.h"
#include "agent/model/edit_target.h"
#include "agent/protocol/agent_framing.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/watchdog_settings.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

// The argument records the agent reads from a request's "args" and the reply
// records it writes under "ok". Keys are the member names; a required member
// must be there with its JSON type (null counts as missing), an optional one
// may be missing or null; unknown keys are ignored; nothing is trimmed or
// checked beyond its type (UUIDs: the 36-character text in either case,
// written in upper case). Optional members without a value are never written.

namespace pelorin {

struct HelloArgs {
  std::string client;
  std::string clientVersion;
  AgentVersion protocolVersion;  // under the key "protocol"
  std::optional<std::string> language;

  JSONValue toJSON(JSONDates dates) const;
  static HelloArgs fromJSON(const JSONReader& reader);
};

struct HelloReply {
  AgentVersion protocolVersion;  // under the key "protocol"
  std::string agentVersion;
  std::string platform;
  std::vector<std::string> capabilities;

  JSONValue toJSON(JSONDates dates) const;
  static HelloReply fromJSON(const JSONReader& reader);
};

// The empty record: written as {}, and read from anything.
struct AgentEmpty {
  JSONValue toJSON(JSONDates) const { return JSONValue::object(); }
  static AgentEmpty fromJSON(const JSONReader&) { return {}; }
};

struct IDArgs {
  UUID id;
  JSONValue toJSON(JSONDates dates) const;
  static IDArgs fromJSON(const JSONReader& reader);
};

struct OptionalIDArgs {
  std::optional<UUID> id;
  JSONValue toJSON(JSONDates dates) const;
  static OptionalIDArgs fromJSON(const JSONReader& reader);
};

struct EnableArgs {
  UUID id;
  bool on = false;
  JSONValue toJSON(JSONDates dates) const;
  static EnableArgs fromJSON(const JSONReader& reader);
};

struct GatewayChoiceInfo {
  std::string choice;
  std::string title;
  JSONValue toJSON(JSONDates dates) const;
  static GatewayChoiceInfo fromJSON(const JSONReader& reader);
  friend bool operator==(const GatewayChoiceInfo&, const GatewayChoiceInfo&) = default;
};

struct GatewayAskInfo {
  UUID id;
  std::string title;
  std::string message;
  std::string holder;
  std::vector<GatewayChoiceInfo> choices;

  // One entry per pause choice in its order, titled for this computer, in
  // the current language.
  static std::vector<GatewayChoiceInfo> choicesForThisComputer();

  JSONValue toJSON(JSONDates dates) const;
  static GatewayAskInfo fromJSON(const JSONReader& reader);
};

struct EnableReply {
  std::optional<GatewayAskInfo> ask;
  JSONValue toJSON(JSONDates dates) const;
  static EnableReply fromJSON(const JSONReader& reader);
};

struct ConnectGatewayArgs {
  UUID id;
  std::optional<std::string> choice;
  JSONValue toJSON(JSONDates dates) const;
  static ConnectGatewayArgs fromJSON(const JSONReader& reader);
};

struct TrustCertificateArgs {
  UUID id;
  std::optional<std::string> sha256;
  JSONValue toJSON(JSONDates dates) const;
  static TrustCertificateArgs fromJSON(const JSONReader& reader);
};

struct BoolArgs {
  bool on = false;
  JSONValue toJSON(JSONDates dates) const;
  static BoolArgs fromJSON(const JSONReader& reader);
};

struct CodeArgs {
  std::string code;
  JSONValue toJSON(JSONDates dates) const;
  static CodeArgs fromJSON(const JSONReader& reader);
};

struct URLArgs {
  std::string url;
  JSONValue toJSON(JSONDates dates) const;
  static URLArgs fromJSON(const JSONReader& reader);
};

struct ResultReply {
  bool ok = false;
  std::optional<std::string> message;
  JSONValue toJSON(JSONDates dates) const;
  static ResultReply fromJSON(const JSONReader& reader);
};

struct ClearLogsReply {
  bool cleared = false;
  JSONValue toJSON(JSONDates dates) const;
  static ClearLogsReply fromJSON(const JSONReader& reader);
};

struct WatchdogLogArgs {
  std::optional<UUID> profileID;
  bool failuresOnly = false;
  std::optional<TimePoint> clearedAt;
  std::optional<std::int64_t> limit;
  JSONValue toJSON(JSONDates dates) const;
  static WatchdogLogArgs fromJSON(const JSONReader& reader);
};

struct ConnectionLogArgs {
  UUID id;
  std::optional<TimePoint> clearedAt;
  std::optional<std::int64_t> limit;
  JSONValue toJSON(JSONDates dates) const;
  static ConnectionLogArgs fromJSON(const JSONReader& reader);
};

struct PathArgs {
  std::string path;
  JSONValue toJSON(JSONDates dates) const;
  static PathArgs fromJSON(const JSONReader& reader);
};

struct PathsArgs {
  std::vector<std::string> paths;
  JSONValue toJSON(JSONDates dates) const;
  static PathsArgs fromJSON(const JSONReader& reader);
};

struct ExitImportArgs {
  std::optional<std::string> text;
  std::optional<std::string> path;
  JSONValue toJSON(JSONDates dates) const;
  static ExitImportArgs fromJSON(const JSONReader& reader);
};

struct CheckOverrideArgs {
  UUID id;
  std::string check;
  std::string value;
  JSONValue toJSON(JSONDates dates) const;
  static CheckOverrideArgs fromJSON(const JSONReader& reader);
};

struct WatchdogArgs {
  WatchdogSettings settings;
  JSONValue toJSON(JSONDates dates) const;
  static WatchdogArgs fromJSON(const JSONReader& reader);
};

struct RunServerScriptArgs {
  UUID id;
  std::optional<std::string> host;
  std::optional<std::string> user;
  std::string password;

  // One line that never shows the password.
  std::string description() const;
  JSONValue toJSON(JSONDates dates) const;
  static RunServerScriptArgs fromJSON(const JSONReader& reader);
};

struct DirectSetToggleArgs {
  std::string id;  // a catalogue set's id: text, not a UUID
  bool enabled = false;
  JSONValue toJSON(JSONDates dates) const;
  static DirectSetToggleArgs fromJSON(const JSONReader& reader);
};

struct DirectSetOwnToggleArgs {
  UUID id;
  bool enabled = false;
  JSONValue toJSON(JSONDates dates) const;
  static DirectSetOwnToggleArgs fromJSON(const JSONReader& reader);
};

struct DirectSetSaveArgs {
  std::optional<UUID> id;
  std::string name;
  std::string text;
  JSONValue toJSON(JSONDates dates) const;
  static DirectSetSaveArgs fromJSON(const JSONReader& reader);
};

struct EditNewArgs {
  EditKind kind = EditKind::profile;
  JSONValue toJSON(JSONDates dates) const;
  static EditNewArgs fromJSON(const JSONReader& reader);
};

struct EditTargetArgs {
  EditTarget target;
  JSONValue toJSON(JSONDates dates) const;
  static EditTargetArgs fromJSON(const JSONReader& reader);
};

}  // namespace pelorin
