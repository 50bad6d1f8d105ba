/*
 * Takes a signed catalogue text apart, checks its signature and builds the cached record from its
 * payload. catalogText pulls the text out of a reply body; parse then splits and decodes it,
 * checks the header members and the signature, and converts the sets. The small readers at the top
 * turn a missing member or a wrong JSON type into the malformed error, which refuses the catalogue
 * as a whole. An entry whose value is unusable is just left out, as keepsCatalogEntry decides.
 */
#include "core/site/direct_set_catalog_parser.h"

#include <limits>

#include "core/base/text_trimming.h"
#include "core/crypto/base64.h"
#include "core/json/json_errors.h"
#include "core/json/json_text.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_network.h"

namespace pelorin::DirectSetCatalogParser {

namespace {

JSONValue catalogJSON(std::string_view text) {
  try {
    return parseJSON(text, JSONLimits{});
  } catch (const JSONSyntaxError&) {
    throw DirectSetCatalogError::malformed();
  }
}

// The member of an object; throws malformed when it is missing.
const JSONValue& catalogMember(const JSONValue& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end()) throw DirectSetCatalogError::malformed();
  return *member;
}

// An optional member: none when absent or null.
const JSONValue* catalogOptionalMember(const JSONValue& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return nullptr;
  return &*member;
}

// The reference points into the parsed document and lasts no longer than it.
const std::string& catalogString(const JSONValue& value) {
  if (!value.is_string()) throw DirectSetCatalogError::malformed();
  return value.get_ref<const std::string&>();
}

// Absent and null both give an empty string, but a member of another type is still malformed.
std::string catalogOptionalString(const JSONValue& object, const char* name) {
  const JSONValue* member = catalogOptionalMember(object, name);
  return member ? catalogString(*member) : std::string();
}

std::int64_t catalogInteger(const JSONValue& value) {
  if (!value.is_number_integer()) throw DirectSetCatalogError::malformed();
  // A larger unsigned number would wrap on conversion: 18446744073709551615 would come out as -1.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw DirectSetCatalogError::malformed();
  }
  return value.get<std::int64_t>();
}

const JSONValue& catalogArray(const JSONValue& value) {
  if (!value.is_array()) throw DirectSetCatalogError::malformed();
  return value;
}

const JSONValue& catalogObject(const JSONValue& value) {
  if (!value.is_object()) throw DirectSetCatalogError::malformed();
  return value;
}

std::string catalogUpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

CatalogSet catalogSetOf(const JSONValue& set) {
  catalogObject(set);
  CatalogSet result;
  result.id = catalogString(catalogMember(set, "id"));
  result.revision = catalogInteger(catalogMember(set, "revision"));
  result.updatedAt =
      fromSecondsSince1970(static_cast<double>(catalogInteger(catalogMember(set, "updatedAt"))));
  result.name = catalogString(catalogMember(set, "name"));
  result.nameEn = catalogOptionalString(set, "nameEn");
  result.description = catalogOptionalString(set, "description");
  result.descriptionEn = catalogOptionalString(set, "descriptionEn");
  for (const JSONValue& entry : catalogArray(catalogMember(set, "entries"))) {
    catalogObject(entry);
    std::optional<std::string> kind;
    if (const JSONValue* member = catalogOptionalMember(entry, "kind")) {
      kind = catalogString(*member);
    }
    const std::string_view value =
        trimText(catalogString(catalogMember(entry, "value")), Trim::spacesAndTabs);
    // Read before the value is judged, so a comment of a wrong type refuses the catalogue even
    // where the entry itself would be dropped.
    std::string comment = catalogOptionalString(entry, "comment");
    if (keepsCatalogEntry(kind, value)) {
      result.entries.push_back(DirectEntry{std::string(value), std::move(comment)});
    }
  }
  return result;
}

}  // namespace

bool keepsCatalogEntry(const std::optional<std::string>& kind, std::string_view trimmedValue) {
  const bool network = IPv4Network::parse(trimmedValue).has_value();
  if (kind == "network") return network;
  if (network) return kind != "domain";
  // The normalized name serves for the test and is then discarded; the set stores the value as
  // written, such as Bank.Example.RU.
  const auto name = DomainName::normalize(trimmedValue);
  return name && DomainName::isValid(*name);
}

std::string catalogText(std::string_view replyBody) {
  const JSONValue body = catalogJSON(replyBody);
  return catalogString(catalogMember(catalogObject(body), "catalog"));
}

CachedCatalog parse(std::string_view text, const std::map<std::string, Ed25519::PublicKey>& keys,
                    std::string_view requestedCountry, std::optional<std::string> etag,
                    TimePoint fetchedAt) {
  text = trimText(text, Trim::asciiWhitespace);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) {
    throw DirectSetCatalogError::malformed();
  }
  const std::string_view payloadSegment = text.substr(0, dot);
  const auto payloadBytes = base64URLDecode(payloadSegment);
  const auto signature = base64URLDecode(text.substr(dot + 1));
  if (!payloadBytes || !signature) throw DirectSetCatalogError::malformed();

  const JSONValue payload = catalogJSON(toString(*payloadBytes));
  catalogObject(payload);
  // All three header members are read before one is judged, so a payload without a kid is
  // malformed even if its type is wrong too.
  const std::int64_t version = catalogInteger(catalogMember(payload, "v"));
  const std::string& keyID = catalogString(catalogMember(payload, "kid"));
  const std::string& type = catalogString(catalogMember(payload, "type"));
  if (type != "direct-sets") throw DirectSetCatalogError::wrongType();
  if (version != 1) throw DirectSetCatalogError::unsupportedVersion(version);
  const auto key = keys.find(keyID);
  if (key == keys.end()) throw DirectSetCatalogError::unknownKey(keyID);
  // Checking the segment as it arrived means the payload's JSON needs no canonical form. A
  // signature of any length other than 64 bytes is refused without calling verify.
  if (signature->size() != 64 ||
      !Ed25519::verify(key->second, bytesOf(payloadSegment), *signature)) {
    throw DirectSetCatalogError::badSignature();
  }

  const std::string& country = catalogString(catalogMember(payload, "country"));
  // iat must be an integer that fits a signed 64-bit number, but its value goes nowhere.
  catalogInteger(catalogMember(payload, "iat"));
  const JSONValue& sets = catalogArray(catalogMember(payload, "sets"));
  CachedCatalog result{catalogUpperCase(country), std::move(etag), fetchedAt, {}};
  result.sets.reserve(sets.size());
  for (const JSONValue& set : sets) result.sets.push_back(catalogSetOf(set));
  // Compared in capitals on both sides, so ru matches RU, and after the sets, so a malformed set
  // is reported ahead of a wrong country.
  if (result.country != catalogUpperCase(requestedCountry)) {
    throw DirectSetCatalogError::wrongCountry(country);
  }
  return result;
}

}  // namespace pelorin::DirectSetCatalogParser
