/*
 * Converts the replies to the import and export commands to JSON and back, each pair using the
 * same key names in both directions. A required key that is absent or of the wrong type makes
 * reading throw, while an optional key may be missing.
 */
#include "agent/protocol/import_records.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue ExitImportReply::toJSON(JSONDates dates) const {
  JSONValue object{{"directAdditions", encodeJSON(directAdditions, dates)},
                   {"importedWithoutKey", importedWithoutKey}};
  // An unset optional leaves its key out, so a failed import has no "created" at all rather than a
  // null.
  setIfPresent(object, "created", created, dates);
  setIfPresent(object, "problem", problem, dates);
  return object;
}

ExitImportReply ExitImportReply::fromJSON(const JSONReader& reader) {
  ExitImportReply reply;
  reply.created = reader.optional<EditTarget>("created");
  reply.problem = reader.optional<std::string>("problem");
  reply.importedWithoutKey = reader.require<bool>("importedWithoutKey");
  reply.directAdditions = reader.require<std::vector<std::string>>("directAdditions");
  return reply;
}

JSONValue FortiImportReply::toJSON(JSONDates dates) const {
  return JSONValue{{"created", encodeJSON(created, dates)},
                   {"problems", encodeJSON(problems, dates)}};
}

FortiImportReply FortiImportReply::fromJSON(const JSONReader& reader) {
  FortiImportReply reply;
  // With nothing imported the key is still required and holds an empty list.
  reply.created = reader.require<std::vector<EditTarget>>("created");
  reply.problems = reader.require<std::vector<std::string>>("problems");
  return reply;
}

JSONValue ExportReply::toJSON(JSONDates) const {
  return JSONValue{{"path", path}};
}

ExportReply ExportReply::fromJSON(const JSONReader& reader) {
  return ExportReply{reader.require<std::string>("path")};
}

}  // namespace pelorin
