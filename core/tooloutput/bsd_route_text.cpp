/*
 * Turns the text of the BSD route tools into route records and picks out the all-traffic routes
 * that belong to foreign tunnels. routingTable reads a row's first column through network and
 * drops the row when that gives none. It also keeps the column's original text as the label,
 * because foreignVPNRoutes matches that text and not the parsed network. lookup stands apart: it
 * collects "key: value" lines into a map and builds its answer from there.
 */
#include "core/tooloutput/bsd_route_text.h"

#include <map>

#include "core/base/text_trimming.h"
#include "core/tooloutput/physical_interface.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin::BSDRouteText {

namespace {

// A non-empty run of ASCII digits no greater than `largest`.
std::optional<int> smallDecimal(std::string_view text, int largest) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit stops a long run before the int can overflow. Leading zeros pass,
    // so "08" is 8.
    if (value > largest) return std::nullopt;
  }
  return value;
}

// Examples: 10 gives 8, 172 gives 16 and 192 gives 24. There is no special case above 192, so 224
// gives 24 too.
int classPrefix(std::uint32_t firstByte) {
  if (firstByte < 128) return 8;
  if (firstByte < 192) return 16;
  return 24;
}

}  // namespace

const std::set<std::string>& defaultDestinations() {
  static const std::set<std::string> destinations = {
      "default", "0/1", "128.0/1", "0.0.0.0/1", "128.0.0.0/1", "0.0.0.0", "0/0"};
  return destinations;
}

std::optional<IPv4Network> network(std::string_view destination) {
  if (destination == "default") return IPv4Network();
  std::string_view addressPart = destination;
  std::optional<std::string_view> prefixPart;
  if (std::size_t slash = destination.find('/'); slash != std::string_view::npos) {
    addressPart = destination.substr(0, slash);
    prefixPart = destination.substr(slash + 1);
  }

  // Empty pieces must be kept: "1..2" then has an empty middle piece, which smallDecimal refuses,
  // instead of passing as "1.2".
  auto pieces = ToolText::splitKeepingEmpty(addressPart, '.');
  if (pieces.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint32_t byte = 0;
    if (i < pieces.size()) {
      auto number = smallDecimal(pieces[i], 255);
      if (!number) return std::nullopt;
      byte = static_cast<std::uint32_t>(*number);
    }
    // The first number ends up in the top byte and missing ones shift in zeros, so "172.16"
    // becomes 172.16.0.0.
    value = (value << 8) | byte;
  }

  int prefixLength;
  if (prefixPart) {
    auto number = smallDecimal(*prefixPart, 32);
    if (!number) return std::nullopt;
    prefixLength = *number;
  } else if (pieces.size() == 4) {
    prefixLength = 32;
  } else {
    prefixLength = classPrefix(value >> 24);
  }
  return IPv4Network::checked(IPv4Address{value}, prefixLength);
}

std::vector<KernelRoute> routingTable(std::string_view output) {
  std::vector<KernelRoute> routes;
  bool inTable = false;
  for (std::string_view line : ToolText::lines(output)) {
    auto words = ToolText::words(line);
    if (words.empty()) continue;
    if (words[0] == "Destination") {
      inTable = true;
      continue;
    }
    if (words[0] == "Internet6:") break;
    // The fourth word is the interface, so a shorter row cannot be used.
    if (!inTable || words.size() < 4) continue;

    std::string_view destinationWord = words[0], gatewayWord = words[1], flags = words[2];
    auto destination = network(destinationWord);
    if (!destination) continue;

    KernelRoute route;
    route.destination = *destination;
    // Stays empty for gateways that are not IPv4 addresses, such as "link#4" or a hardware
    // address.
    route.nextHop = IPv4Address::parse(gatewayWord);
    if (flags.find('R') != std::string_view::npos || flags.find('B') != std::string_view::npos) {
      route.kind = KernelRoute::Kind::reject;
    } else if (flags.find('G') != std::string_view::npos && route.nextHop) {
      route.kind = KernelRoute::Kind::gateway;
    } else {
      route.kind = KernelRoute::Kind::link;
    }
    route.isScoped = flags.find('I') != std::string_view::npos;
    route.interface = std::string(words[3]);
    route.label = std::string(destinationWord);
    route.gatewayLabel = std::string(gatewayWord);
    routes.push_back(std::move(route));
  }
  return routes;
}

std::optional<RouteLookup> lookup(std::string_view output) {
  std::map<std::string, std::string, std::less<>> values;
  for (std::string_view line : ToolText::lines(output)) {
    // Splitting at the first colon leaves later colons in the value. A repeated key overwrites the
    // earlier value.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    values[std::string(trimText(line.substr(0, colon), Trim::spacesAndTabs))] =
        std::string(trimText(line.substr(colon + 1), Trim::spacesAndTabs));
  }
  auto value = [&values](std::string_view key) -> std::optional<std::string> {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };

  auto destination = value("destination");
  if (!destination) return std::nullopt;

  // This view points into the map's own string. Going through value() would return a temporary
  // copy and leave the view dangling.
  std::string_view flags =
      values.count("flags") ? std::string_view(values.find("flags")->second) : "";
  while (!flags.empty() && (flags.front() == '<' || flags.front() == '>')) flags.remove_prefix(1);
  while (!flags.empty() && (flags.back() == '<' || flags.back() == '>')) flags.remove_suffix(1);
  bool isReject = false;
  // Flags are compared whole, so "REJECTED" does not count as REJECT.
  for (std::string_view flag : ToolText::split(flags, ','))
    if (flag == "REJECT" || flag == "BLACKHOLE") isReject = true;

  return RouteLookup{value("interface"), value("gateway"), isReject, destination};
}

std::vector<KernelRoute> foreignVPNRoutes(const std::vector<KernelRoute>& routes,
                                          const std::set<std::string>& physicalInterfaces) {
  std::vector<KernelRoute> foreign;
  for (const KernelRoute& route : routes) {
    if (!defaultDestinations().contains(route.label)) continue;
    if (route.isScoped) continue;
    if (PhysicalInterface::isPhysicalName(route.interface)) continue;
    if (physicalInterfaces.contains(route.interface)) continue;
    if (route.interface.starts_with("lo")) continue;
    foreign.push_back(route);
  }
  return foreign;
}

}  // namespace pelorin::BSDRouteText
