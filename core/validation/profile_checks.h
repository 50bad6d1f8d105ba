#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/internal_profile.h"
#include "core/config/pelorin_configuration.h"
#include "core/validation/validation_issue.h"

namespace pelorin::ConfigurationValidator {

// Byte limits beyond which openfortivpn cuts a value.
inline constexpr std::size_t kUsernameByteLimit = 64;
inline constexpr std::size_t kPasswordByteLimit = 256;
inline constexpr std::size_t kRealmByteLimit = 63;

// The profile in its stored form: texts trimmed of blanks, the host also
// lower-cased, the lists normalised, trusted certificates as normalised
// fingerprints (other entries trimmed) without empty entries and repeats.
InternalProfile normalizedProfile(const InternalProfile& profile);

// Everything wrong with an internal profile, in check order: name, gateway,
// port, login, password (not demanded when `passwordOptional`), realm,
// certificates, DNS server, TCP check, then the address and domain lists
// against what the rest of `configuration` claims.
std::vector<ValidationIssue> profileIssues(const InternalProfile& profile,
                                           std::string_view password, bool passwordOptional,
                                           const PelorinConfiguration& configuration);

// Why openfortivpn cannot take a value: control characters, or more UTF-8
// bytes than `byteLimit`. `label` names the field in the current language.
std::optional<std::string> openFortiFieldIssue(std::string_view value, const std::string& label,
                                               std::size_t byteLimit);

// The issue of a connection's name that holds control characters, or none.
std::optional<std::string> nameCharactersIssue(std::string_view name);

}  // namespace pelorin::ConfigurationValidator
