#pragma once

#include <string_view>

namespace pelorin {

// Whether an address may be opened in the user's browser: its scheme, in
// any letter case, is http or https. Every other scheme (mail, local files,
// scripts) and an address without one are refused.
bool isWebAddress(std::string_view url);

}  // namespace pelorin
