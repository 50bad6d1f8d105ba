/*
 * Turns a configuration into a short text for comparison: resolve it, reset its sync bookkeeping,
 * write it as compact JSON, then hash the bytes and append their count. Failures while building or
 * writing the JSON give the digest of empty input instead of an exception.
 */
#include "core/protocol/configuration_digest.h"

#include <cinttypes>
#include <cstdio>

#include "core/protocol/helper_coding.h"
#include "core/validation/direct_list_composer.h"

namespace pelorin {

namespace ConfigurationDigest {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = kOffsetBasis;
  for (const char byte : bytes) {
    // Where char is signed, a byte such as 0xff would otherwise be sign-extended and flip the
    // upper 56 bits of the hash too.
    hash ^= static_cast<unsigned char>(byte);
    hash *= kPrime;  // modulo 2^64 by unsigned wrap-around
  }
  return hash;
}

std::string text(std::uint64_t hash, std::uint64_t byteCount) {
  // The longest text takes 16 digits, a hyphen, 20 digits and the terminator, 38 bytes in all, so
  // it is never cut.
  char buffer[48];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%016" PRIx64 "-%" PRIu64, hash, byteCount);
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string ofDocument(const JSONValue& document) {
  const std::string empty = text(kOffsetBasis, 0);
  if (!HelperCoding::isWritable(document)) return empty;
  try {
    const std::string written = writeCompactJSON(document);
    return text(fnv1a64(written), written.size());
  } catch (const std::exception&) {
    return empty;
  }
}

std::string ofResolved(PelorinConfiguration resolved) {
  // The parameter is a copy, so the caller's bookkeeping is untouched.
  resolved.iCloud = ICloudSyncBook{};
  JSONValue document;
  try {
    document = HelperCoding::document(resolved);
  } catch (const std::exception&) {
    return text(kOffsetBasis, 0);
  }
  return ofDocument(document);
}

}  // namespace ConfigurationDigest

std::string digest(const PelorinConfiguration& configuration) {
  return ConfigurationDigest::ofResolved(DirectListComposer::resolve(configuration));
}

}  // namespace pelorin
