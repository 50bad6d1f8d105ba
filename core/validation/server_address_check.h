#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/validation/form_field.h"
#include "core/validation/validation_issue.h"

namespace pelorin::ConfigurationValidator {

// The check of a server address (a FortiGate gateway, an exit's VPS): none
// or one issue on `field`. An empty text gets `missingMessage`; an IPv4
// address is refused when it cannot be a server (0.0.0.0, loopback,
// broadcast, multicast); anything else must be a valid host name.
std::vector<ValidationIssue> serverAddressIssue(std::string_view text, FormField field,
                                                const std::string& missingMessage);

}  // namespace pelorin::ConfigurationValidator
