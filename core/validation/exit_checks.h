#pragma once

#include <string_view>
#include <vector>

#include "core/config/exit_profile.h"
#include "core/config/pelorin_configuration.h"
#include "core/validation/validation_issue.h"

namespace pelorin::ConfigurationValidator {

// The exit in its stored form: name, server key and tunnel address trimmed
// of blanks, country code trimmed and upper-cased, VPS address trimmed and
// lower-cased, DNS servers trimmed without empty entries.
ExitProfile normalizedExit(const ExitProfile& exit);

// Everything wrong with an exit and its keys, in check order: name, country,
// VPS address and port, server key, private key (an empty one is fine with
// `privateKeyOptional`), preshared key, tunnel address, DNS, MTU, keepalive.
std::vector<ValidationIssue> exitIssues(const ExitProfile& exit, std::string_view privateKey,
                                        std::string_view presharedKey, bool privateKeyOptional,
                                        const PelorinConfiguration& configuration);

}  // namespace pelorin::ConfigurationValidator
