/*
 * Converts an edit target to JSON and back: the kind is written by its name and required on
 * reading, while the id may be absent.
 */
#include "agent/model/edit_target.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue EditTarget::toJSON(JSONDates dates) const {
  JSONValue object{{"kind", std::string(nameOf(kind))}};
  setIfPresent(object, "id", id, dates);
  return object;
}

EditTarget EditTarget::fromJSON(const JSONReader& reader) {
  EditTarget target;
  target.kind = reader.require<EditKind>("kind");
  target.id = reader.optional<UUID>("id");
  return target;
}

}  // namespace pelorin
