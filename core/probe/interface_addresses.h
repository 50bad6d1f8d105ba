#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"

namespace pelorin::InterfaceAddresses {

// The interface's IPv4 addresses in the order the system lists them; an
// empty list for an interface without IPv4 addresses; none when no
// interface has that name or the list cannot be had.
std::optional<std::vector<IPv4Address>> ipv4(const std::string& interface);

}  // namespace pelorin::InterfaceAddresses
