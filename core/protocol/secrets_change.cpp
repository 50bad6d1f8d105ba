/*
 * Writes a change of stored secrets as JSON, reads it back and hashes it. CaseCoding deals with
 * the variant as a whole, while each alternative codes its own payload under the positional keys
 * "_0" for the connection's id and "_1" for the secrets.
 */
#include "core/protocol/secrets_change.h"

#include "core/json/json_writer.h"
#include "core/protocol/case_coding.h"

namespace pelorin {

JSONValue SecretsChange::Internal::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", encodeJSON(id, dates)}, {"_1", secrets.toJSON(dates)}};
}

SecretsChange::Internal SecretsChange::Internal::fromJSON(const JSONReader& payload) {
  return Internal{payload.require<UUID>("_0"), payload.require<InternalSecrets>("_1")};
}

JSONValue SecretsChange::Exit::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", encodeJSON(id, dates)}, {"_1", secrets.toJSON(dates)}};
}

SecretsChange::Exit SecretsChange::Exit::fromJSON(const JSONReader& payload) {
  return Exit{payload.require<UUID>("_0"), payload.require<ExitSecrets>("_1")};
}

JSONValue SecretsChange::Remove::toJSON(JSONDates dates) const {
  return JSONValue{{"_0", encodeJSON(id, dates)}};
}

SecretsChange::Remove SecretsChange::Remove::fromJSON(const JSONReader& payload) {
  return Remove{payload.require<UUID>("_0")};
}

const UUID& SecretsChange::id() const {
  // Every alternative must have a member named id for this to compile. The spelled-out return type
  // matters: without it the lambda would return a copy, and id() a dangling reference.
  return std::visit([](const auto& change) -> const UUID& { return change.id; }, value);
}

JSONValue SecretsChange::toJSON(JSONDates dates) const {
  return CaseCoding::writeVariant(value, dates);
}

SecretsChange SecretsChange::fromJSON(const JSONReader& reader) {
  return SecretsChange{CaseCoding::readVariant<Case>(reader)};
}

void SecretsChange::hashInto(Hasher& hasher) const {
  CaseCoding::hashVariant(hasher, value);
}

}  // namespace pelorin
