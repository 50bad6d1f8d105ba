/*
 * Writes and reads the single-key JSON object that stands for one enumeration case. Reading
 * matches the object's keys against the given names and returns the position of the match, which
 * callers use to pick a decoder, so the order of the names matters.
 */
#include "core/protocol/case_coding.h"

#include <optional>

namespace pelorin::CaseCoding {

JSONValue write(std::string_view caseName, JSONValue payload) {
  JSONValue object = JSONValue::object();
  object[std::string(caseName)] = std::move(payload);
  return object;
}

ReadCase read(const JSONReader& reader, std::span<const std::string_view> caseNames) {
  reader.expectObject();
  std::optional<std::size_t> found;
  std::string_view foundName;
  bool tooMany = false;
  reader.forEachMember([&](std::string_view key, const JSONReader&) {
    for (std::size_t index = 0; index < caseNames.size(); ++index) {
      if (caseNames[index] != key) continue;
      // With names a and b, {"a":{},"b":{}} ends up here and is rejected, while {"a":{},"x":1}
      // reads as a.
      if (found) tooMany = true;
      found = index;
      // Taken from the caller's names rather than from the key, so it does not depend on the key's
      // text outliving the callback.
      foundName = caseNames[index];
    }
  });
  if (!found || tooMany) {
    throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, reader.path(), {},
                          std::string(kWrongKeyCount));
  }
  JSONReader payload = reader.required(foundName);
  payload.expectObject();
  return ReadCase{*found, payload};
}

}  // namespace pelorin::CaseCoding
