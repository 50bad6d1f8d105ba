#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/time_point.h"
#include "core/config/direct_set_catalog_error.h"
#include "core/config/direct_settings.h"
#include "core/crypto/ed25519.h"

namespace pelorin::DirectSetCatalogParser {

// Checks a signed catalogue text ("<payload>.<signature>", both Base64URL,
// the Ed25519 signature over the payload segment's characters) and turns it
// into the cached record. Checks run in a fixed order: form, type, version,
// key, signature, content, country. Throws DirectSetCatalogError; never
// returns part of a catalogue.
CachedCatalog parse(std::string_view text, const std::map<std::string, Ed25519::PublicKey>& keys,
                    std::string_view requestedCountry, std::optional<std::string> etag,
                    TimePoint fetchedAt);

// The `catalog` member of a catalogue reply's body; throws
// DirectSetCatalogError::malformed when the body is not such an object.
std::string catalogText(std::string_view replyBody);

// Whether an entry of the given kind ("network", "domain", anything else or
// none) and value (trimmed of spaces and tabs) stays in its set.
bool keepsCatalogEntry(const std::optional<std::string>& kind, std::string_view trimmedValue);

}  // namespace pelorin::DirectSetCatalogParser
