// What the kernel answers to a route, rule and link dump: the input's
// first two bytes give the length of the route answer, the next two that of
// the rule answer (each cut to what is left), and the rest is the link
// answer. Whatever the bytes, decoding them ends without a crash, and what
// the route manager computes from a reading too.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform-linux/routes/netlink_route_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto part = [&input]() {
    if (input.size() < 2) return std::string_view();
    const std::size_t length = static_cast<std::uint8_t>(input[0]) |
                               static_cast<std::size_t>(static_cast<std::uint8_t>(input[1])) << 8;
    input.remove_prefix(2);
    const std::string_view taken = input.substr(0, std::min(length, input.size()));
    input.remove_prefix(taken.size());
    return taken;
  };
  const std::string_view routes = part();
  const std::string_view rules = part();
  const auto snapshot = decodeNetlinkRouteAnswers({routes, rules, input});
  if (!snapshot) return 0;
  RouteSnapshot::kernelRoutes(snapshot->routes, snapshot->rules);
  RouteSnapshot::ownThrows(snapshot->routes);
  RouteSnapshot::installedScopedRoutes(snapshot->routes);
  RouteSnapshot::bypassRuleDevices(snapshot->rules);
  return 0;
}
