#pragma once

#include <string>
#include <string_view>

#include "core/base/civil_time.h"

namespace pelorin {

// Fills a date pattern of the kind "HH:mm", "h:mm a", "d MMMM", "d MMMM yyyy"
// with the current language's month names (Russian in the genitive: "5
// марта"); other characters are copied.
std::string formatDatePattern(std::string_view pattern, const CivilTime& time);

}  // namespace pelorin
