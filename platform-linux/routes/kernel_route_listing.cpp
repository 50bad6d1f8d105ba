#include "platform-linux/routes/kernel_route_listing.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <variant>

#include "platform-linux/network/rtnetlink_socket.h"
#include "platform-linux/routes/netlink_route_answers.h"

namespace pelorin {

namespace {

constexpr std::uint32_t kRouteDumpSequence = 1;
constexpr std::uint32_t kRuleDumpSequence = 2;
constexpr std::uint32_t kLinkDumpSequence = 3;

// Asks for a dump of `type` for `family` (the request's body is the
// larger of the route and link headers, whose first byte is the family)
// and gives the bytes of every message of the answer, up to and with the
// one that ends it; none when the kernel could not be asked or the answer
// not read (a time-out, a cut or malformed message).
std::optional<std::string> dump(RtnetlinkChannel& kernel, unsigned short type, unsigned char family,
                                std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    ifinfomsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(rtmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.ifi_family = family;
  std::string answer;
  const bool answered = exchangeWithKernel(
      kernel, request.header, kKernelAnswerWaitMilliseconds, [&](const nlmsghdr& message) {
        answer.append(reinterpret_cast<const char*>(&message), message.nlmsg_len);
        answer.resize(NLMSG_ALIGN(answer.size()), '\0');
        return message.nlmsg_type != NLMSG_DONE && message.nlmsg_type != NLMSG_ERROR &&
               (message.nlmsg_flags & NLM_F_DUMP_INTR) == 0;
      });
  if (!answered) return std::nullopt;
  return answer;
}

}  // namespace

NetlinkRouteListing::NetlinkRouteListing(RtnetlinkOpening open) : open_(std::move(open)) {}

std::optional<RouteSnapshot> NetlinkRouteListing::read() {
  RtnetlinkChannelOrError opened = open_();
  auto* channel = std::get_if<std::unique_ptr<RtnetlinkChannel>>(&opened);
  if (channel == nullptr) return std::nullopt;
  RtnetlinkChannel& kernel = **channel;
  // The links last: every link a route names was there when the routes
  // were read, and is still named unless it went since.
  const std::optional<std::string> routes = dump(kernel, RTM_GETROUTE, AF_INET, kRouteDumpSequence);
  if (!routes) return std::nullopt;
  const std::optional<std::string> rules = dump(kernel, RTM_GETRULE, AF_INET, kRuleDumpSequence);
  if (!rules) return std::nullopt;
  const std::optional<std::string> links = dump(kernel, RTM_GETLINK, AF_UNSPEC, kLinkDumpSequence);
  if (!links) return std::nullopt;
  return decodeNetlinkRouteAnswers({*routes, *rules, *links});
}

}  // namespace pelorin
