/*
 * Asks the kernel which route it would take to one IPv4 address and turns the reply into a
 * RouteLookup. ask sends a single question and looks at the messages that come back until one
 * settles it: a route goes through kernelRouteAnswer, a refusal through refusalAnswer. No value
 * means that no usable answer came, while a RouteLookup with nothing filled in is itself an
 * answer: the network is unreachable.
 */
#include "platform-linux/routes/kernel_route_asking.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

#include "platform-linux/network/rtnetlink_socket.h"
#include "platform-linux/routes/linux_routing.h"

namespace pelorin {

namespace {

// One number is enough, since each channel carries a single question.
constexpr std::uint32_t kRouteQuestionSequence = 1;

// Copies four bytes without checking the length, so the caller must have made sure that the
// payload holds them.
std::uint32_t routeAttributeWord(const rtattr* attribute) {
  std::uint32_t word = 0;
  std::memcpy(&word, RTA_DATA(attribute), sizeof word);
  return word;
}

RouteLookup rejectAnswer(const char* kind) {
  RouteLookup answer;
  answer.isReject = true;
  answer.label = kind;
  return answer;
}

// The refusal the kernel gave, as `ip` reports it; none for one `ip`
// reports otherwise.
std::optional<RouteLookup> refusalAnswer(int error) {
  switch (error) {
    case EHOSTUNREACH:
      return rejectAnswer("unreachable");
    case EACCES:
      return rejectAnswer("prohibit");
    case EINVAL:
      return rejectAnswer("blackhole");
    // No route matched at all, which differs from a route that rejects: isReject is not set and
    // there is no label.
    case ENETUNREACH:
      return RouteLookup{};
    default:
      return std::nullopt;
  }
}

std::optional<RouteLookup> kernelRouteAnswer(const nlmsghdr* header) {
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
  switch (route->rtm_type) {
    case RTN_UNREACHABLE:
      return rejectAnswer("unreachable");
    case RTN_PROHIBIT:
      return rejectAnswer("prohibit");
    case RTN_BLACKHOLE:
      return rejectAnswer("blackhole");
    default:
      break;
  }
  // This field is one byte wide, so a table number above 255, such as 1000, arrives whole only in
  // RTA_TABLE, which replaces it below.
  std::uint32_t table = route->rtm_table;
  std::optional<std::uint32_t> interfaceIndex;
  std::optional<std::uint32_t> gateway;
  // Signed, because RTA_NEXT subtracts the padded length: a last attribute of 6 bytes takes 8 and
  // leaves -2, which RTA_OK takes as the end.
  int left = static_cast<int>(RTM_PAYLOAD(header));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, left);
       attribute = RTA_NEXT(attribute, left)) {
    if (RTA_PAYLOAD(attribute) < sizeof(std::uint32_t)) continue;
    switch (attribute->rta_type) {
      case RTA_OIF:
        interfaceIndex = routeAttributeWord(attribute);
        break;
      case RTA_GATEWAY:
        gateway = routeAttributeWord(attribute);
        break;
      case RTA_TABLE:
        table = routeAttributeWord(attribute);
        break;
      default:
        break;
    }
  }
  RouteLookup answer;
  if (interfaceIndex) {
    char name[IF_NAMESIZE] = {};
    // The link can vanish between the kernel's answer and this lookup; a route whose device has no
    // name any more counts as no answer.
    if (::if_indextoname(*interfaceIndex, name) == nullptr) return std::nullopt;
    answer.interface = std::string(name);
  }
  if (gateway) {
    // The attribute holds the address in network byte order.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&*gateway);
    answer.gateway = IPv4Address::fromOctets(bytes[0], bytes[1], bytes[2], bytes[3]).description();
  }
  // A route from main goes unlabelled; one from table 100, say, gets "table 100".
  if (table != LinuxRouting::mainTable) answer.label = "table " + std::to_string(table);
  return answer;
}

}  // namespace

NetlinkRouteAsking::NetlinkRouteAsking(RtnetlinkOpening open) : open_(std::move(open)) {}

std::optional<RouteLookup> NetlinkRouteAsking::ask(IPv4Address destination) {
  RtnetlinkChannelOrError opened = open_();
  auto* kernel = std::get_if<std::unique_ptr<RtnetlinkChannel>>(&opened);
  if (kernel == nullptr) return std::nullopt;

  alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(rtmsg)) + RTA_SPACE(4)] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  header->nlmsg_type = RTM_GETROUTE;
  // Without NLM_F_DUMP the kernel looks up this one destination instead of listing routes, and the
  // route it sends is the reply, so no acknowledgement is asked for.
  header->nlmsg_flags = NLM_F_REQUEST;
  header->nlmsg_seq = kRouteQuestionSequence;
  auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
  route->rtm_family = AF_INET;
  route->rtm_dst_len = 32;
  // The table of the route that matched, not main.
  route->rtm_flags = RTM_F_LOOKUP_TABLE;
  const auto octets = destination.octets();
  appendNetlinkAttribute(header, RTA_DST, octets.data(), octets.size());

  std::optional<RouteLookup> answer;
  exchangeWithKernel(**kernel, *header, kKernelAnswerWaitMilliseconds,
                     [&](const nlmsghdr& message) {
                       if (message.nlmsg_type == NLMSG_ERROR) {
                         // A refusal is an answer; an acknowledgement without a
                         // route, or a malformed answer, is none.
                         const KernelVerdict verdict = readKernelVerdict(message);
                         if (verdict.kind == KernelVerdict::Kind::refused)
                           answer = refusalAnswer(verdict.error);
                         return false;
                       }
                       // Any other kind of message is passed over and the wait goes on.
                       if (message.nlmsg_type != RTM_NEWROUTE) return true;
                       answer = kernelRouteAnswer(&message);
                       return false;
                     });
  return answer;
}

}  // namespace pelorin
