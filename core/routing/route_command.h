#pragma once

#include <string>
#include <vector>

#include "core/net/ipv4_network.h"
#include "core/platform/route_spec.h"

// The argument words of the BSD route command.
namespace pelorin::RouteCommand {

// "-host" and the bare address for a /32, else "-net" and "address/prefix".
std::vector<std::string> destinationArguments(const IPv4Network& destination);

// "-interface" and the name; the gateway's dotted address; or "127.0.0.1"
// and "-reject".
std::vector<std::string> gatewayArguments(const RouteSpec::Target& target);

}  // namespace pelorin::RouteCommand
