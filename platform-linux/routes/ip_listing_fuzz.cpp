// What `ip -j` prints for the route and rule tables, and what `ip -batch`
// reports: the route listing and the rule listing are the input's two
// parts around its first NUL byte (the whole input is both when it has
// none). Whatever they hold, reading them and every decision the route
// manager takes from a reading end without a crash.

#include <cstdint>
#include <string_view>

#include "platform-linux/routes/route_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view routeText = input.substr(0, split);
  const std::string_view ruleText =
      split == std::string_view::npos ? input : input.substr(split + 1);

  LinuxRouting::batchFailures(input);
  const auto reading = RouteSnapshot::read(CommandResult{0, std::string(routeText), {}},
                                           CommandResult{0, std::string(ruleText), {}});
  const auto* snapshot = std::get_if<RouteSnapshot>(&reading);
  if (!snapshot) return 0;
  const auto isPhysical = [](const std::string& name) { return name.size() % 2 == 0; };
  RouteSnapshot::kernelRoutes(snapshot->routes, snapshot->rules);
  RouteSnapshot::throwsNeeded(std::nullopt, snapshot->routes, snapshot->rules);
  RouteSnapshot::ownThrows(snapshot->routes);
  RouteSnapshot::hasOwnRejectInMain(snapshot->routes);
  for (const ScopedRoute& route :
       RouteSnapshot::wantedScopedRoutes(isPhysical, true, snapshot->routes)) {
    LinuxRouting::scopedRouteArguments("replace", route);
  }
  RouteSnapshot::installedScopedRoutes(snapshot->routes);
  RouteSnapshot::bypassRuleDevices(snapshot->rules);
  RouteSnapshot::deviceForGateway(IPv4Address::fromOctets(192, 0, 2, 1), isPhysical,
                                  snapshot->routes);
  return 0;
}
