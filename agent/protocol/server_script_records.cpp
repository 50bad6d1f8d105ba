/*
 * Converts the records for showing a server script, running it and generating keys to JSON and
 * back. The reply to a run nests two others: the fields, whose keys are all optional, and the
 * applied flags, which are all required once that object is present. Both are written in every run
 * reply, but reading accepts a reply without them and fills in defaults. A key name has to change
 * in the writing and reading method together.
 */
#include "agent/protocol/server_script_records.h"

#include "core/json/json_writer.h"

namespace pelorin {

// The dates argument has no name because the record holds no time to format.
JSONValue ServerScriptReply::toJSON(JSONDates) const {
  return JSONValue{{"hasPresharedKey", hasPresharedKey},
                   {"host", host},
                   {"publicKey", publicKey},
                   {"source", source},
                   {"text", text},
                   {"title", title},
                   {"user", user}};
}

ServerScriptReply ServerScriptReply::fromJSON(const JSONReader& reader) {
  ServerScriptReply reply;
  reply.title = reader.require<std::string>("title");
  reply.host = reader.require<std::string>("host");
  reply.user = reader.require<std::string>("user");
  reply.text = reader.require<std::string>("text");
  reply.publicKey = reader.require<std::string>("publicKey");
  reply.hasPresharedKey = reader.require<bool>("hasPresharedKey");
  reply.source = reader.require<std::string>("source");
  return reply;
}

JSONValue ServerScriptFields::toJSON(JSONDates dates) const {
  // Starting from an explicit object makes a record with nothing set come out as {}.
  JSONValue object = JSONValue::object();
  setIfPresent(object, "tunnelAddress", tunnelAddress, dates);
  setIfPresent(object, "serverPublicKey", serverPublicKey, dates);
  setIfPresent(object, "endpointHost", endpointHost, dates);
  setIfPresent(object, "vpsMask", vpsMask, dates);
  setIfPresent(object, "mask", mask, dates);
  // Presence decides, not the value: a mask that is set to false is still written and stays
  // distinct from an unknown one.
  setIfPresent(object, "endpointPort", endpointPort, dates);
  return object;
}

ServerScriptFields ServerScriptFields::fromJSON(const JSONReader& reader) {
  // All keys below are optional, so no missing key could reveal input of the wrong kind; the
  // object is therefore demanded up front.
  reader.expectObject();
  ServerScriptFields fields;
  fields.tunnelAddress = reader.optional<std::string>("tunnelAddress");
  fields.serverPublicKey = reader.optional<std::string>("serverPublicKey");
  fields.endpointHost = reader.optional<std::string>("endpointHost");
  fields.vpsMask = reader.optional<bool>("vpsMask");
  fields.mask = reader.optional<bool>("mask");
  fields.endpointPort = reader.optional<std::int64_t>("endpointPort");
  return fields;
}

JSONValue ServerScriptApplied::toJSON(JSONDates) const {
  return JSONValue{{"addressChanged", addressChanged}, {"hostFilled", hostFilled},
                   {"maskAdopted", maskAdopted},       {"maskRecorded", maskRecorded},
                   {"portAdopted", portAdopted},       {"serverKeyChanged", serverKeyChanged}};
}

// There are no defaults here, so an object with five of the six flags is refused.
ServerScriptApplied ServerScriptApplied::fromJSON(const JSONReader& reader) {
  ServerScriptApplied applied;
  applied.addressChanged = reader.require<bool>("addressChanged");
  applied.serverKeyChanged = reader.require<bool>("serverKeyChanged");
  applied.hostFilled = reader.require<bool>("hostFilled");
  applied.maskRecorded = reader.require<bool>("maskRecorded");
  applied.maskAdopted = reader.require<bool>("maskAdopted");
  applied.portAdopted = reader.require<bool>("portAdopted");
  return applied;
}

// The nested records are converted by their own toJSON and get the same date format passed on.
JSONValue RunServerScriptReply::toJSON(JSONDates dates) const {
  JSONValue object{{"applied", applied.toJSON(dates)},
                   {"canceled", canceled},
                   {"fields", fields.toJSON(dates)},
                   {"ok", ok},
                   {"output", output},
                   {"timedOut", timedOut}};
  // An exit code of 0 is written like any other; the key is missing only when the optional is
  // unset.
  setIfPresent(object, "exitCode", exitCode, dates);
  setIfPresent(object, "message", message, dates);
  setIfPresent(object, "stage", stage, dates);
  // This mask is a key of the reply itself, separate from the one inside "fields".
  setIfPresent(object, "mask", mask, dates);
  return object;
}

RunServerScriptReply RunServerScriptReply::fromJSON(const JSONReader& reader) {
  RunServerScriptReply reply;
  reply.ok = reader.require<bool>("ok");
  reply.output = reader.require<std::string>("output");
  reply.exitCode = reader.optional<std::int64_t>("exitCode");
  reply.message = reader.optional<std::string>("message");
  reply.timedOut = reader.require<bool>("timedOut");
  // A reply without this key reads as not canceled, whereas "timedOut" just above must be given.
  reply.canceled = reader.get<bool>("canceled", false);
  reply.stage = reader.optional<std::string>("stage");
  reply.mask = reader.optional<bool>("mask");
  // An absent object gives a record with no field set, the same result as reading {}.
  reply.fields = reader.get<ServerScriptFields>("fields", {});
  // The default applies to the whole object only: without "applied" the flags keep their initial
  // values, but an "applied" of {} fails on its first missing flag.
  reply.applied = reader.get<ServerScriptApplied>("applied", {});
  return reply;
}

// The private and preshared keys go into the value as plain strings, so the JSON is as secret as
// the keys themselves.
JSONValue GeneratedKeysReply::toJSON(JSONDates) const {
  return JSONValue{
      {"presharedKey", presharedKey}, {"privateKey", privateKey}, {"publicKey", publicKey}};
}

// All three keys are required, so a partial set is refused instead of being returned with an empty
// member.
GeneratedKeysReply GeneratedKeysReply::fromJSON(const JSONReader& reader) {
  GeneratedKeysReply reply;
  reply.privateKey = reader.require<std::string>("privateKey");
  reply.publicKey = reader.require<std::string>("publicKey");
  reply.presharedKey = reader.require<std::string>("presharedKey");
  return reply;
}

}  // namespace pelorin
