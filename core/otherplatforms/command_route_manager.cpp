/*
 * Changes and reads the IPv4 routing table by running the BSD tools and reading what they print. A
 * change goes from a spec to an argument list in `runRoute`, runs under a time limit, and has its
 * answer sorted by `interpret`; reads hand the printed output straight to the BSD text parsers.
 * The manager holds nothing between calls but the shared command runner, so the kernel's table is
 * the only state.
 */
#include "core/otherplatforms/command_route_manager.h"

#include <algorithm>
#include <cctype>

#include "core/routing/route_command.h"
#include "core/text/l10n.h"
#include "core/tooloutput/bsd_route_text.h"

namespace pelorin {

namespace {

constexpr const char* kRoute = "/sbin/route";
constexpr const char* kNetstat = "/usr/sbin/netstat";
constexpr double kRouteTimeLimit = 5.0;
constexpr double kNetstatTimeLimit = 10.0;

// The target that deletes an occupant as it is: a link route by its
// interface, a gateway route by its next hop (its interface without one), a
// reject route in the reject form.
RouteSpec::Target occupantTarget(const KernelRoute& route) {
  switch (route.kind) {
    case KernelRoute::Kind::link:
      return RouteSpec::Target::interface(route.interface);
    case KernelRoute::Kind::gateway:
      if (route.nextHop) return RouteSpec::Target::gateway(*route.nextHop);
      return RouteSpec::Target::interface(route.interface);
    case KernelRoute::Kind::reject:
      break;
  }
  return RouteSpec::Target::reject();
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  auto lower = [](char c) {
    // `std::tolower` is undefined for a negative value, which a plain char holding a non-ASCII
    // byte can be.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  auto found = std::search(text.begin(), text.end(), word.begin(), word.end(),
                           [&](char a, char b) { return lower(a) == lower(b); });
  return found != text.end();
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

}  // namespace

RoutingTable CommandRouteManager::routingTable() {
  // The status is not looked at: rows printed before netstat failed still count.
  CommandResult result = commands_->run(kNetstat, {"-rn", "-f", "inet"}, kNetstatTimeLimit);
  return RoutingTable{BSDRouteText::routingTable(result.output)};
}

std::optional<RouteLookup> CommandRouteManager::lookup(IPv4Address destination) {
  CommandResult result =
      commands_->run(kRoute, {"-n", "get", destination.description()}, kRouteTimeLimit);
  return BSDRouteText::lookup(result.output);
}

RouteOperationResult CommandRouteManager::add(const RouteSpec& spec) {
  return interpret(runRoute("add", spec));
}

void CommandRouteManager::blockExitAtOnce() {
  // Neither result is read, so a half that is already there, or fails, does not keep the other
  // from being tried.
  for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf})
    add(RouteSpec{half, RouteSpec::Target::reject()});
}

void CommandRouteManager::liftExitBlock() {
  for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf})
    deleteRoute(RouteSpec{half, RouteSpec::Target::reject()});
}

RouteOperationResult CommandRouteManager::deleteRoute(const RouteSpec& spec) {
  return interpret(runRoute("delete", spec));
}

RouteOperationResult CommandRouteManager::replace(const RouteSpec& spec,
                                                  const std::vector<KernelRoute>& occupants) {
  // With no known occupant, the spec's own route is deleted first, so that an identical one left
  // standing does not make the add answer "File exists".
  if (occupants.empty()) {
    runRoute("delete", spec);
  } else {
    for (const KernelRoute& occupant : occupants)
      runRoute("delete", RouteSpec{spec.destination, occupantTarget(occupant)});
  }
  // Only this answer is returned. A delete that failed shows up here, as `exists`, if its route
  // still blocks the new one.
  return add(spec);
}

RouteOperationResult CommandRouteManager::interpret(const CommandResult& result) {
  std::string text = result.combinedOutput();
  // The two phrases are tested before the status, because they tell the caller more than a plain
  // failure: status 1 with "File exists" is `exists`, not `failed`.
  if (contains(text, "File exists")) return RouteOperationResult::exists();
  if (contains(text, "not in table")) return RouteOperationResult::notFound();
  bool complains = containsIgnoringCase(text, "error") || contains(text, "bad address") ||
                   contains(text, "Network is unreachable") ||
                   contains(text, "Operation not permitted");
  if (result.status == 0 && !complains) return RouteOperationResult::ok();
  // The status here is never 0, since status 0 with no text has already returned `ok`.
  if (text.empty()) return RouteOperationResult::failed(tr("код %@", result.status));
  return RouteOperationResult::failed(text);
}

CommandResult CommandRouteManager::runRoute(const std::string& verb, const RouteSpec& spec) {
  std::vector<std::string> arguments = {"-n", verb};
  for (auto& word : RouteCommand::destinationArguments(spec.destination))
    arguments.push_back(std::move(word));
  for (auto& word : RouteCommand::gatewayArguments(spec.target))
    arguments.push_back(std::move(word));
  return commands_->run(kRoute, arguments, kRouteTimeLimit);
}

}  // namespace pelorin
