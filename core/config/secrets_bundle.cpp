/*
 * Maps connection secrets to and from JSON, one record per connection id. Reading is lenient for
 * the bundle, where an absent map stays empty, and strict for an exit entry, where a missing key
 * fails the read.
 */
#include "core/config/secrets_bundle.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue InternalSecrets::toJSON(JSONDates) const {
  return JSONValue{{"password", password}};
}

InternalSecrets InternalSecrets::fromJSON(const JSONReader& reader) {
  return InternalSecrets{reader.get<std::string>("password", "")};
}

JSONValue ExitSecrets::toJSON(JSONDates) const {
  return JSONValue{{"privateKey", privateKey}, {"presharedKey", presharedKey}};
}

ExitSecrets ExitSecrets::fromJSON(const JSONReader& reader) {
  return ExitSecrets{reader.require<std::string>("privateKey"),
                     reader.require<std::string>("presharedKey")};
}

JSONValue SecretsBundle::toJSON(JSONDates dates) const {
  return JSONValue{{"internals", encodeJSON(internals, dates)},
                   {"exits", encodeJSON(exits, dates)}};
}

SecretsBundle SecretsBundle::fromJSON(const JSONReader& reader) {
  SecretsBundle bundle;
  auto internals = reader.member("internals");
  // The fallback asks whether the member exists, not whether it has entries: an empty "internals"
  // object beside a filled "openVPN" still gives an empty map.
  if (!internals) internals = reader.member("openVPN");
  if (internals) bundle.internals = internals->mapByUUID<InternalSecrets>();
  if (auto exits = reader.member("exits")) bundle.exits = exits->mapByUUID<ExitSecrets>();
  return bundle;
}

}  // namespace pelorin
