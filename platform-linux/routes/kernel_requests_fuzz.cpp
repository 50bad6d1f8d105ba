// The kernel's answers to the requests the service sends it over rtnetlink,
// given by the input in the kernel's place. The input's first byte picks
// the requests: the exit's block raised, its IPv6 halves lifted, a route
// question, a reading of every route, rule and link, a link's address and
// MTU, or the whole block lifted. The rest is datagrams, each as two bytes
// of length (little-endian) and then that many bytes; a length of 0 ends
// the answer to one request, and the datagrams after it answer the next. A request past
// the input's end, or a read past its answer's last datagram, gets no
// answer. Whatever the bytes, every request path ends, without a crash, a
// leak or a wait.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform-linux/network/netlink_link_setting.h"
#include "platform-linux/network/scripted_rtnetlink.h"
#include "platform-linux/routes/kernel_exit_blocking.h"
#include "platform-linux/routes/kernel_route_asking.h"
#include "platform-linux/routes/kernel_route_listing.h"

namespace pelorin::kernel_requests_fuzz {
namespace {

// Cuts the input into the answers of a scripted kernel.
void scriptAnswers(std::string_view input, ScriptedRtnetlink& kernel) {
  ScriptedRtnetlink::Answer answer;
  while (input.size() >= 2) {
    const std::size_t length = static_cast<std::uint8_t>(input[0]) |
                               static_cast<std::size_t>(static_cast<std::uint8_t>(input[1])) << 8;
    input.remove_prefix(2);
    if (length == 0) {
      kernel.then(std::move(answer));
      answer = {};
      continue;
    }
    const std::string_view datagram = input.substr(0, length);
    input.remove_prefix(datagram.size());
    answer.emplace_back(datagram);
  }
  if (!answer.empty()) kernel.then(std::move(answer));
}

}  // namespace
}  // namespace pelorin::kernel_requests_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  if (size == 0) return 0;
  ScriptedRtnetlink kernel;
  kernel_requests_fuzz::scriptAnswers(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), kernel);
  switch (data[0] % 6) {
    case 0:
      NetlinkExitBlocking(kernel.opening()).raise();
      break;
    case 1:
      NetlinkExitBlocking(kernel.opening()).liftIPv6();
      break;
    case 2:
      NetlinkRouteAsking(kernel.opening()).ask(IPv4Address::fromOctets(203, 0, 113, 10));
      break;
    case 3:
      if (const auto snapshot = NetlinkRouteListing(kernel.opening()).read())
        RouteSnapshot::kernelRoutes(snapshot->routes, snapshot->rules);
      break;
    case 5:
      NetlinkExitBlocking(kernel.opening()).lift();
      break;
    default:
      NetlinkLinkSetting(kernel.opening())
          .setAddressAndLink("lo", IPv4Address::fromOctets(192, 0, 2, 2), 24, 1400);
      break;
  }
  return 0;
}
