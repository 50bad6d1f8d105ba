/*
 * Builds the JSON tree of the agent's state from the leaves up: AgentState::toJSON asks its nested
 * records for their own objects and joins them into one. The date style given to the outermost
 * call is handed down, so dates at different depths are written alike. Required members go into
 * the initialiser list, and optional ones are added afterwards, since a list entry would always
 * create its key. SyncSetupReply has a step before that, in which a setup result is reduced to the
 * fields its outcome may carry.
 */
#include "agent/model/agent_state.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue LinkInfo::toJSON(JSONDates dates) const {
  JSONValue object{{"kind", kind}};
  setIfPresent(object, "message", message, dates);
  setIfPresent(object, "serviceVersion", serviceVersion, dates);
  return object;
}

// The date style goes unnamed because a blocker holds only strings; the parameter stays so that
// AgentState can pass it through setIfPresent like the other records.
JSONValue BlockerInfo::toJSON(JSONDates) const {
  return JSONValue{{"guidance", guidance}, {"kind", kind}, {"title", title}};
}

JSONValue RowInfo::toJSON(JSONDates dates) const {
  // Both booleans are written even when false, so a reader need not tell false from missing.
  JSONValue object{{"id", id.text()},  {"kind", kind},
                   {"title", title},   {"isOn", isOn},
                   {"status", status}, {"statusText", statusText},
                   {"tone", tone},     {"gatewaySilent", gatewaySilent}};
  setIfPresent(object, "flag", flag, dates);
  setIfPresent(object, "metrics", metrics, dates);
  setIfPresent(object, "note", note, dates);
  return object;
}

JSONValue NoticeInfo::toJSON(JSONDates) const {
  return JSONValue{{"id", id.text()}, {"kind", kind}, {"text", text}};
}

JSONValue ProblemInfo::toJSON(JSONDates dates) const {
  // Starts as an explicit object because all three members are optional: with none set the result
  // is still {}.
  JSONValue object = JSONValue::object();
  setIfPresent(object, "storage", storage, dates);
  setIfPresent(object, "secrets", secrets, dates);
  setIfPresent(object, "secretsStorage", secretsStorage, dates);
  return object;
}

JSONValue AppInfo::toJSON(JSONDates dates) const {
  JSONValue object{{"version", version},
                   {"platform", platform},
                   {"launchAtLogin", launchAtLogin},
                   {"launchAtLoginSupported", launchAtLoginSupported}};
  setIfPresent(object, "logDirectory", logDirectory, dates);
  setIfPresent(object, "watchdogLogFile", watchdogLogFile, dates);
  setIfPresent(object, "connectionLogFile", connectionLogFile, dates);
  return object;
}

JSONValue ImportPreview::toJSON(JSONDates) const {
  return JSONValue{
      {"fileName", fileName}, {"summary", summary}, {"profiles", profiles}, {"exits", exits}};
}

JSONValue ServerScriptProgress::toJSON(JSONDates dates) const {
  JSONValue object{{"id", id.text()}, {"output", output}};
  setIfPresent(object, "stage", stage, dates);
  return object;
}

// Mirrors toJSON: only stage may be missing, because toJSON omits an unset stage but writes an
// empty output as "".
ServerScriptProgress ServerScriptProgress::fromJSON(const JSONReader& reader) {
  ServerScriptProgress progress;
  progress.id = reader.require<UUID>("id");
  progress.stage = reader.optional<std::string>("stage");
  progress.output = reader.require<std::string>("output");
  return progress;
}

JSONValue SyncInfo::toJSON(JSONDates dates) const {
  // The conflicts are a map, so having none gives {} and not [].
  JSONValue object{{"enabled", enabled},
                   {"phase", phase},
                   {"line", line},
                   {"hasKey", hasKey},
                   {"conflicts", encodeJSON(conflicts, dates)}};
  setIfPresent(object, "lastAgreed", lastAgreed, dates);
  return object;
}

// Copies only what belongs to the outcome: a failed setup with recovery code "not shown" and text
// "Сбой" keeps the text and drops the code.
SyncSetupReply SyncSetupReply::from(const ServerSyncSetup& setup) {
  switch (setup.kind) {
    case ServerSyncSetup::Kind::enabled:
      return SyncSetupReply{"enabled", setup.recoveryCode, std::nullopt};
    case ServerSyncSetup::Kind::needsRecoveryCode:
      return SyncSetupReply{"needsRecoveryCode", std::nullopt, std::nullopt};
    case ServerSyncSetup::Kind::signedOut:
      return SyncSetupReply{"signedOut", std::nullopt, setup.text};
    // Leaves the switch for the shared return below, so a kind without a case of its own is also
    // reported as "failed".
    case ServerSyncSetup::Kind::failed:
      break;
  }
  return SyncSetupReply{"failed", std::nullopt, setup.text};
}

JSONValue SyncSetupReply::toJSON(JSONDates dates) const {
  JSONValue object{{"status", status}};
  setIfPresent(object, "recoveryCode", recoveryCode, dates);
  setIfPresent(object, "message", message, dates);
  return object;
}

JSONValue SyncCodeReply::toJSON(JSONDates dates) const {
  JSONValue object = JSONValue::object();
  setIfPresent(object, "code", code, dates);
  return object;
}

JSONValue AgentState::toJSON(JSONDates dates) const {
  JSONValue object{{"link", link.toJSON(dates)},
                   {"headline", headline},
                   {"badge", badge},
                   {"connectedCount", connectedCount},
                   {"rows", encodeJSON(rows, dates)},
                   {"warnings", encodeJSON(warnings, dates)},
                   {"configuration", configuration.toJSON(dates)},
                   {"notices", encodeJSON(notices, dates)},
                   {"problems", problems.toJSON(dates)},
                   {"edits", JSONValue::array()},
                   {"app", app.toJSON(dates)},
                   {"serverScripts", encodeJSON(serverScripts, dates)}};
  // The edits are JSON already and are appended unchanged, in order; the empty array set above
  // keeps the key when there are none.
  for (const JSONValue& edit : edits) object["edits"].push_back(edit);
  setIfPresent(object, "blocker", blocker, dates);
  setIfPresent(object, "protectionNotice", protectionNotice, dates);
  setIfPresent(object, "snapshot", snapshot, dates);
  setIfPresent(object, "pendingImport", pendingImport, dates);
  setIfPresent(object, "sync", sync, dates);
  return object;
}

}  // namespace pelorin
