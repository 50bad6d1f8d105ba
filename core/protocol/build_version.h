#pragma once

#include <string_view>

namespace pelorin {

// The version text of the service-side programs: printed for their version
// option and sent by the agent's daemon client as its client version.
inline constexpr std::string_view kBuildVersion = "2.3.28";

}  // namespace pelorin
