#pragma once

#include <optional>
#include <string_view>

#include "core/text/localized_text.h"

namespace pelorin::VPSScriptRunner {

// The check made before ssh is started for an exit server: the address and
// the user name, trimmed of white space and line breaks, must be plain
// enough that neither can be read by ssh as an option or a different
// destination. Gives the first problem found, or none. No side effects.
std::optional<LocalizedText> validate(std::string_view host, std::string_view user);

}  // namespace pelorin::VPSScriptRunner
