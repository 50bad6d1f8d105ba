#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/platform/agent_platform.h"
#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/config/pelorin_configuration.h"
#include "core/json/json_value.h"
#include "core/protocol/engine_snapshot.h"
#include "core/sync/server_sync_files.h"

// The state tree the interface mirrors. Members written "always" are there
// even when empty; optional members are left out when they hold nothing,
// never written as null. The line framing sorts every object's keys, so one
// tree always gives one text.

namespace pelorin {

struct LinkInfo {
  std::string kind;  // "ready", "connecting", "unreachable", "incompatible"
  std::optional<std::string> message;
  std::optional<std::string> serviceVersion;
  JSONValue toJSON(JSONDates dates) const;
};

struct BlockerInfo {
  std::string kind;  // "noAccess", "noService", "unreachable", "incompatible"
  std::string title;
  std::string guidance;
  JSONValue toJSON(JSONDates dates) const;
  friend bool operator==(const BlockerInfo&, const BlockerInfo&) = default;
};

struct RowInfo {
  UUID id;
  std::string kind;  // "internal" or "exit"
  std::string title;
  std::optional<std::string> flag;
  bool isOn = false;
  std::string status;
  std::string statusText;
  std::string tone;
  std::optional<std::string> metrics;
  std::optional<std::string> note;
  bool gatewaySilent = false;
  JSONValue toJSON(JSONDates dates) const;
};

struct NoticeInfo {
  UUID id;
  std::string kind;  // "info", "warning", "error"
  std::string text;
  JSONValue toJSON(JSONDates dates) const;
};

struct ProblemInfo {
  std::optional<std::string> storage;
  std::optional<std::string> secrets;
  std::optional<std::string> secretsStorage;
  JSONValue toJSON(JSONDates dates) const;
};

struct AppInfo {
  std::string version;
  std::string platform;
  bool launchAtLogin = false;
  bool launchAtLoginSupported = false;
  std::optional<std::string> logDirectory;
  std::optional<std::string> watchdogLogFile;
  std::optional<std::string> connectionLogFile;
  JSONValue toJSON(JSONDates dates) const;
};

struct ImportPreview {
  std::string fileName;
  std::string summary;
  std::int64_t profiles = 0;
  std::int64_t exits = 0;
  JSONValue toJSON(JSONDates dates) const;
};

struct ServerScriptProgress {
  UUID id;
  std::optional<std::string> stage;
  std::string output;
  JSONValue toJSON(JSONDates dates) const;
  static ServerScriptProgress fromJSON(const JSONReader& reader);
};

struct SyncInfo {
  bool enabled = false;
  std::string phase;
  std::string line;
  bool hasKey = false;
  std::optional<TimePoint> lastAgreed;
  std::map<std::string, std::string> conflicts;
  JSONValue toJSON(JSONDates dates) const;
};

// The outcome of turning settings sync on: "enabled" (with the recovery
// code to show once, when a new key was made), "needsRecoveryCode",
// "signedOut" or "failed" (both with the text to show).
struct SyncSetupReply {
  std::string status;
  std::optional<std::string> recoveryCode;
  std::optional<std::string> message;
  static SyncSetupReply from(const ServerSyncSetup& setup);
  JSONValue toJSON(JSONDates dates) const;
};

struct SyncCodeReply {
  std::optional<std::string> code;
  JSONValue toJSON(JSONDates dates) const;
};

struct AgentState {
  LinkInfo link;
  std::optional<BlockerInfo> blocker;
  std::optional<ProtectionNoticeInfo> protectionNotice;
  std::string headline;
  std::string badge;
  std::int64_t connectedCount = 0;
  std::vector<RowInfo> rows;
  std::vector<std::string> warnings;
  PelorinConfiguration configuration;
  std::optional<EngineSnapshot> snapshot;
  std::vector<NoticeInfo> notices;
  ProblemInfo problems;
  std::vector<JSONValue> edits;  // the open forms' EditState records
  std::optional<ImportPreview> pendingImport;
  AppInfo app;
  std::vector<ServerScriptProgress> serverScripts;
  std::optional<SyncInfo> sync;
  JSONValue toJSON(JSONDates dates) const;
};

}  // namespace pelorin
