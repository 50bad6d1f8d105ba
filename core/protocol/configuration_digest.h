#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config/pelorin_configuration.h"
#include "core/json/json_value.h"

namespace pelorin {

// The digest by which the agent and the daemon tell whether they run the
// same configuration: 64-bit FNV-1a over the configuration's protocol JSON,
// written as 16 lower-case hexadecimal digits, "-" and the byte count.
namespace ConfigurationDigest {

inline constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kPrime = 0x100000001b3ULL;

std::uint64_t fnv1a64(std::string_view bytes);

// "%016llx-%llu".
std::string text(std::uint64_t hash, std::uint64_t byteCount);

// The digest of a document written as compact protocol JSON; a document that
// cannot be written digests as empty input ("cbf29ce484222325-0").
std::string ofDocument(const JSONValue& document);

// The digest of a configuration already in the daemon's form: its sync
// bookkeeping reset to the default, so sync changes never change it.
std::string ofResolved(PelorinConfiguration resolved);

}  // namespace ConfigurationDigest

// The digest of a configuration: first resolved into the form the daemon
// receives (the direct list composed from the direct settings, which are
// then emptied), then as ofResolved. The agent and the daemon both use it,
// so equal configurations give equal digests on both sides.
std::string digest(const PelorinConfiguration& configuration);

}  // namespace pelorin
