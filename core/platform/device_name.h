#pragma once

#include <string>
#include <string_view>

namespace pelorin::DeviceName {

// This computer's name as other devices see it (sync records, gateway
// slots): the host name trimmed of white space, "Linux" when nothing is left.
std::string current();

// The same rule over a given host name.
std::string fromHostName(std::string_view hostName);

}  // namespace pelorin::DeviceName
