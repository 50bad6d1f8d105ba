#pragma once

#include <string_view>

namespace pelorin::PhysicalInterface {

// The BSD naming of physical interfaces: "en" followed by one or more
// digits (en0 and en12 yes; en, en0a and utun3 no).
bool isPhysicalName(std::string_view name);

}  // namespace pelorin::PhysicalInterface
