/*
 * Turns the agent's command arguments and replies into JSON and back. Each record has a toJSON and
 * a fromJSON that must agree on key names and on which members may be absent: require pairs with a
 * key written in every case, optional with setIfPresent. Nested records and lists are converted by
 * their own functions, with the caller's date mode handed down. The records share no state, and
 * apart from the gateway choices, which are built in the current language, the functions depend
 * only on the record or reader they are given.
 */
#include "agent/protocol/command_records.h"

#include "core/base/enum_names.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"

namespace pelorin {

// The three mandatory keys are laid down first and the language is added only when it is set, so
// the object has three or four keys.
JSONValue HelloArgs::toJSON(JSONDates dates) const {
  JSONValue object{{"client", client},
                   {"clientVersion", clientVersion},
                   {"protocol", protocolVersion.toJSON(dates)}};
  setIfPresent(object, "language", language, dates);
  return object;
}

// A failing require leaves by exception, so the caller never gets a half-filled record. This
// reaches into nested records too: a "protocol" of {"major":1} without its minor number fails the
// whole greeting.
HelloArgs HelloArgs::fromJSON(const JSONReader& reader) {
  HelloArgs args;
  args.client = reader.require<std::string>("client");
  args.clientVersion = reader.require<std::string>("clientVersion");
  args.protocolVersion = reader.require<AgentVersion>("protocol");
  args.language = reader.optional<std::string>("language");
  return args;
}

// The capabilities are a mandatory list, so an empty one is still written, as [], and not left
// out.
JSONValue HelloReply::toJSON(JSONDates dates) const {
  return JSONValue{{"agentVersion", agentVersion},
                   {"capabilities", encodeJSON(capabilities, dates)},
                   {"platform", platform},
                   {"protocol", protocolVersion.toJSON(dates)}};
}

HelloReply HelloReply::fromJSON(const JSONReader& reader) {
  HelloReply reply;
  reply.protocolVersion = reader.require<AgentVersion>("protocol");
  reply.agentVersion = reader.require<std::string>("agentVersion");
  reply.platform = reader.require<std::string>("platform");
  reply.capabilities = reader.require<std::vector<std::string>>("capabilities");
  return reply;
}

JSONValue IDArgs::toJSON(JSONDates) const {
  return JSONValue{{"id", id.text()}};
}

// The braces fill the record's only member by position. A second member added to such a struct
// would compile here and silently keep its default, so this function has to be extended along with
// the struct.
IDArgs IDArgs::fromJSON(const JSONReader& reader) {
  return IDArgs{reader.require<UUID>("id")};
}

// Starting from an explicit empty object makes the result {} when there is no id.
JSONValue OptionalIDArgs::toJSON(JSONDates dates) const {
  JSONValue object = JSONValue::object();
  setIfPresent(object, "id", id, dates);
  return object;
}

// Only absence is forgiven: {"id":null} gives no id, while {"id":5} is an error and is not read as
// "no id".
OptionalIDArgs OptionalIDArgs::fromJSON(const JSONReader& reader) {
  return OptionalIDArgs{reader.optional<UUID>("id")};
}

JSONValue EnableArgs::toJSON(JSONDates) const {
  return JSONValue{{"id", id.text()}, {"on", on}};
}

// The default of `on` in the struct never stands in for a missing key, because require throws
// first. Nor is anything converted: 1 and "true" are both refused.
EnableArgs EnableArgs::fromJSON(const JSONReader& reader) {
  EnableArgs args;
  args.id = reader.require<UUID>("id");
  args.on = reader.require<bool>("on");
  return args;
}

JSONValue GatewayChoiceInfo::toJSON(JSONDates) const {
  return JSONValue{{"choice", choice}, {"title", title}};
}

GatewayChoiceInfo GatewayChoiceInfo::fromJSON(const JSONReader& reader) {
  GatewayChoiceInfo info;
  info.choice = reader.require<std::string>("choice");
  info.title = reader.require<std::string>("title");
  return info;
}

// Walks the pause choices in the order allCases gives and pairs each one's fixed name with a title
// for display. In English the first entry is "whileConnected" with "While this computer is
// connected". The name does not change with the language but the title does, so a list made before
// a language change keeps its old titles.
std::vector<GatewayChoiceInfo> GatewayAskInfo::choicesForThisComputer() {
  const std::string thisComputer = tr("этот компьютер");
  std::vector<GatewayChoiceInfo> choices;
  for (GatewayPauseChoice choice : allCases<GatewayPauseChoice>()) {
    // The namespace must be spelled out: inside this struct a bare `title` finds the string member
    // and hides the free function.
    choices.push_back({std::string(nameOf(choice)), pelorin::title(choice, thisComputer)});
  }
  return choices;
}

JSONValue GatewayAskInfo::toJSON(JSONDates dates) const {
  return JSONValue{{"choices", encodeJSON(choices, dates)},
                   {"holder", holder},
                   {"id", id.text()},
                   {"message", message},
                   {"title", title}};
}

// The choices are read as complete records, each needing both its name and its title.
GatewayAskInfo GatewayAskInfo::fromJSON(const JSONReader& reader) {
  GatewayAskInfo info;
  info.id = reader.require<UUID>("id");
  info.title = reader.require<std::string>("title");
  info.message = reader.require<std::string>("message");
  info.holder = reader.require<std::string>("holder");
  info.choices = reader.require<std::vector<GatewayChoiceInfo>>("choices");
  return info;
}

JSONValue EnableReply::toJSON(JSONDates dates) const {
  JSONValue object = JSONValue::object();
  setIfPresent(object, "ask", ask, dates);
  return object;
}

EnableReply EnableReply::fromJSON(const JSONReader& reader) {
  return EnableReply{reader.optional<GatewayAskInfo>("ask")};
}

JSONValue ConnectGatewayArgs::toJSON(JSONDates dates) const {
  JSONValue object{{"id", id.text()}};
  setIfPresent(object, "choice", choice, dates);
  return object;
}

// The choice stays plain text and is not matched against the pause choices here: " TenMinutes" is
// read as it is, with its space and capital letter. An unknown name therefore shows up only where
// the record is used.
ConnectGatewayArgs ConnectGatewayArgs::fromJSON(const JSONReader& reader) {
  ConnectGatewayArgs args;
  args.id = reader.require<UUID>("id");
  args.choice = reader.optional<std::string>("choice");
  return args;
}

JSONValue TrustCertificateArgs::toJSON(JSONDates dates) const {
  JSONValue object{{"id", id.text()}};
  setIfPresent(object, "sha256", sha256, dates);
  return object;
}

TrustCertificateArgs TrustCertificateArgs::fromJSON(const JSONReader& reader) {
  TrustCertificateArgs args;
  args.id = reader.require<UUID>("id");
  args.sha256 = reader.optional<std::string>("sha256");
  return args;
}

JSONValue BoolArgs::toJSON(JSONDates) const {
  return JSONValue{{"on", on}};
}

BoolArgs BoolArgs::fromJSON(const JSONReader& reader) {
  return BoolArgs{reader.require<bool>("on")};
}

JSONValue CodeArgs::toJSON(JSONDates) const {
  return JSONValue{{"code", code}};
}

CodeArgs CodeArgs::fromJSON(const JSONReader& reader) {
  return CodeArgs{reader.require<std::string>("code")};
}

JSONValue URLArgs::toJSON(JSONDates) const {
  return JSONValue{{"url", url}};
}

URLArgs URLArgs::fromJSON(const JSONReader& reader) {
  return URLArgs{reader.require<std::string>("url")};
}

// The order of insertion does not decide the order in the text: `ok` goes in first, yet the
// compact form is {"message":...,"ok":false}. Nothing ties the two members together, so a failure
// without a message is a valid reply.
JSONValue ResultReply::toJSON(JSONDates dates) const {
  JSONValue object{{"ok", ok}};
  setIfPresent(object, "message", message, dates);
  return object;
}

ResultReply ResultReply::fromJSON(const JSONReader& reader) {
  ResultReply reply;
  reply.ok = reader.require<bool>("ok");
  reply.message = reader.optional<std::string>("message");
  return reply;
}

JSONValue ClearLogsReply::toJSON(JSONDates) const {
  return JSONValue{{"cleared", cleared}};
}

ClearLogsReply ClearLogsReply::fromJSON(const JSONReader& reader) {
  return ClearLogsReply{reader.require<bool>("cleared")};
}

// The flag is written even when false, so a record read from {} is written back as
// {"failuresOnly":false}. The date mode matters for clearedAt, which has to be read in the mode it
// was written in.
JSONValue WatchdogLogArgs::toJSON(JSONDates dates) const {
  JSONValue object{{"failuresOnly", failuresOnly}};
  setIfPresent(object, "profileID", profileID, dates);
  setIfPresent(object, "clearedAt", clearedAt, dates);
  setIfPresent(object, "limit", limit, dates);
  return object;
}

WatchdogLogArgs WatchdogLogArgs::fromJSON(const JSONReader& reader) {
  WatchdogLogArgs args;
  args.profileID = reader.optional<UUID>("profileID");
  // The one member in these records that is read with a fallback: both a missing key and null give
  // false, so a request may leave the flag out. A require here would reject the request {}.
  args.failuresOnly = reader.get<bool>("failuresOnly", false);
  args.clearedAt = reader.optional<TimePoint>("clearedAt");
  args.limit = reader.optional<std::int64_t>("limit");
  return args;
}

JSONValue ConnectionLogArgs::toJSON(JSONDates dates) const {
  JSONValue object{{"id", id.text()}};
  setIfPresent(object, "clearedAt", clearedAt, dates);
  setIfPresent(object, "limit", limit, dates);
  return object;
}

// Unlike the watchdog log, where the profile may be left out, this log cannot be asked for without
// an id.
ConnectionLogArgs ConnectionLogArgs::fromJSON(const JSONReader& reader) {
  ConnectionLogArgs args;
  args.id = reader.require<UUID>("id");
  args.clearedAt = reader.optional<TimePoint>("clearedAt");
  args.limit = reader.optional<std::int64_t>("limit");
  return args;
}

JSONValue PathArgs::toJSON(JSONDates) const {
  return JSONValue{{"path", path}};
}

PathArgs PathArgs::fromJSON(const JSONReader& reader) {
  return PathArgs{reader.require<std::string>("path")};
}

JSONValue PathsArgs::toJSON(JSONDates dates) const {
  return JSONValue{{"paths", encodeJSON(paths, dates)}};
}

// The list is read as a whole: one element of the wrong type, as in ["/a",2], fails the record and
// is not skipped. An empty list still satisfies require.
PathsArgs PathsArgs::fromJSON(const JSONReader& reader) {
  return PathsArgs{reader.require<std::vector<std::string>>("paths")};
}

JSONValue ExitImportArgs::toJSON(JSONDates dates) const {
  JSONValue object = JSONValue::object();
  setIfPresent(object, "text", text, dates);
  setIfPresent(object, "path", path, dates);
  return object;
}

// Neither member is demanded and neither excludes the other, so {} and a record with both are
// readable; code that takes this record has to handle all four combinations.
ExitImportArgs ExitImportArgs::fromJSON(const JSONReader& reader) {
  ExitImportArgs args;
  args.text = reader.optional<std::string>("text");
  args.path = reader.optional<std::string>("path");
  return args;
}

JSONValue CheckOverrideArgs::toJSON(JSONDates) const {
  return JSONValue{{"check", check}, {"id", id.text()}, {"value", value}};
}

// Both the check and its value are kept as text, so a name that no check has is still read without
// an error.
CheckOverrideArgs CheckOverrideArgs::fromJSON(const JSONReader& reader) {
  CheckOverrideArgs args;
  args.id = reader.require<UUID>("id");
  args.check = reader.require<std::string>("check");
  args.value = reader.require<std::string>("value");
  return args;
}

JSONValue WatchdogArgs::toJSON(JSONDates dates) const {
  return JSONValue{{"settings", settings.toJSON(dates)}};
}

WatchdogArgs WatchdogArgs::fromJSON(const JSONReader& reader) {
  return WatchdogArgs{reader.require<WatchdogSettings>("settings")};
}

// The password is replaced by a fixed "***", which gives away neither its text nor its length, and
// an absent host or user appears as "-". Use this for any text meant for people or logs, since
// toJSON below contains the real password.
std::string RunServerScriptArgs::description() const {
  return "RunServerScriptArgs(id: " + id.text() + ", host: " + host.value_or("-") +
         ", user: " + user.value_or("-") + ", password: ***)";
}

JSONValue RunServerScriptArgs::toJSON(JSONDates dates) const {
  JSONValue object{{"id", id.text()}, {"password", password}};
  setIfPresent(object, "host", host, dates);
  setIfPresent(object, "user", user, dates);
  return object;
}

// Host and user may be left out, but a request without a password fails to read.
RunServerScriptArgs RunServerScriptArgs::fromJSON(const JSONReader& reader) {
  RunServerScriptArgs args;
  args.id = reader.require<UUID>("id");
  args.host = reader.optional<std::string>("host");
  args.user = reader.optional<std::string>("user");
  args.password = reader.require<std::string>("password");
  return args;
}

JSONValue DirectSetToggleArgs::toJSON(JSONDates) const {
  return JSONValue{{"enabled", enabled}, {"id", id}};
}

// The id is read as text, so "ru-banks" is accepted here. The record for own sets below uses the
// same two keys but demands a UUID and would refuse it.
DirectSetToggleArgs DirectSetToggleArgs::fromJSON(const JSONReader& reader) {
  DirectSetToggleArgs args;
  args.id = reader.require<std::string>("id");
  args.enabled = reader.require<bool>("enabled");
  return args;
}

JSONValue DirectSetOwnToggleArgs::toJSON(JSONDates) const {
  return JSONValue{{"enabled", enabled}, {"id", id.text()}};
}

DirectSetOwnToggleArgs DirectSetOwnToggleArgs::fromJSON(const JSONReader& reader) {
  DirectSetOwnToggleArgs args;
  args.id = reader.require<UUID>("id");
  args.enabled = reader.require<bool>("enabled");
  return args;
}

JSONValue DirectSetSaveArgs::toJSON(JSONDates dates) const {
  JSONValue object{{"name", name}, {"text", text}};
  setIfPresent(object, "id", id, dates);
  return object;
}

// An empty text is accepted, because require asks for presence and type, not for content. The id
// may be absent, but if it is there it must be a UUID: "set-1" fails the record.
DirectSetSaveArgs DirectSetSaveArgs::fromJSON(const JSONReader& reader) {
  DirectSetSaveArgs args;
  args.id = reader.optional<UUID>("id");
  args.name = reader.require<std::string>("name");
  args.text = reader.require<std::string>("text");
  return args;
}

// The enumerator's name is what travels, so renaming it in the name table changes the protocol for
// the other side.
JSONValue EditNewArgs::toJSON(JSONDates) const {
  return JSONValue{{"kind", std::string(nameOf(kind))}};
}

// A name that is not an edit kind is an error, as "form" is, and does not fall back to the
// struct's default of profile.
EditNewArgs EditNewArgs::fromJSON(const JSONReader& reader) {
  return EditNewArgs{reader.require<EditKind>("kind")};
}

JSONValue EditTargetArgs::toJSON(JSONDates dates) const {
  return JSONValue{{"target", target.toJSON(dates)}};
}

// The target checks its own members while it is read; {"target":{"kind":"directList"}} is enough
// for that kind.
EditTargetArgs EditTargetArgs::fromJSON(const JSONReader& reader) {
  return EditTargetArgs{reader.require<EditTarget>("target")};
}

}  // namespace pelorin
