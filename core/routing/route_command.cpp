/*
 * Turns a route's destination and target into separate argument words for the BSD route command,
 * each function choosing the form from the value it is given.
 */
#include "core/routing/route_command.h"

namespace pelorin::RouteCommand {

std::vector<std::string> destinationArguments(const IPv4Network& destination) {
  std::string address = destination.address().description();
  if (destination.prefixLength() == 32) return {"-host", address};
  return {"-net", address + "/" + std::to_string(destination.prefixLength())};
}

std::vector<std::string> gatewayArguments(const RouteSpec::Target& target) {
  switch (target.kind()) {
    case RouteSpec::Target::Kind::interface:
      return {"-interface", target.interfaceName()};
    case RouteSpec::Target::Kind::gateway:
      return {target.gatewayAddress().description()};
    case RouteSpec::Target::Kind::reject:
      // Reject leaves the switch for the final return, so every path returns a value.
      break;
  }
  return {"127.0.0.1", "-reject"};
}

}  // namespace pelorin::RouteCommand
