#include "platform-linux/routes/kernel_exit_blocking.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <variant>

#include "core/text/l10n.h"
#include "platform-linux/network/rtnetlink_socket.h"
#include "platform-linux/routes/linux_routing.h"

namespace pelorin {

namespace {

struct BlockHalf {
  unsigned char family;
  std::array<std::uint8_t, 16> destination;
  std::size_t size;
  const char* text;
};

constexpr BlockHalf kIPv4Halves[] = {{AF_INET, {0x00}, 4, "0.0.0.0/1"},
                                     {AF_INET, {0x80}, 4, "128.0.0.0/1"}};
constexpr BlockHalf kIPv6Halves[] = {{AF_INET6, {0x00}, 16, "::/1"},
                                     {AF_INET6, {0x80}, 16, "8000::/1"}};

// The kernel's answer to one change of one half: 0 for done, else the
// error number; -1 when no answer could be had.
int changeBlockHalf(RtnetlinkChannel& kernel, const BlockHalf& half, bool add,
                    std::uint32_t sequence) {
  alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(rtmsg)) + RTA_SPACE(16) + RTA_SPACE(4)] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  header->nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  header->nlmsg_seq = sequence;
  auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
  route->rtm_family = half.family;
  route->rtm_dst_len = 1;
  route->rtm_table = RT_TABLE_MAIN;
  route->rtm_protocol = static_cast<unsigned char>(LinuxRouting::routeProtocol);
  route->rtm_scope = add ? RT_SCOPE_UNIVERSE : RT_SCOPE_NOWHERE;
  route->rtm_type = RTN_UNREACHABLE;
  appendNetlinkAttribute(header, RTA_DST, half.destination.data(), half.size);
  const auto metric = static_cast<std::uint32_t>(LinuxRouting::blockMetric);
  appendNetlinkAttribute(header, RTA_PRIORITY, &metric, sizeof metric);

  int answer = -1;
  exchangeWithKernel(kernel, *header, kKernelAnswerWaitMilliseconds, [&](const nlmsghdr& message) {
    if (message.nlmsg_type != NLMSG_ERROR) return true;
    if (message.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
      answer = -static_cast<const nlmsgerr*>(NLMSG_DATA(&message))->error;
    return false;
  });
  return answer;
}

std::string blockRefusal(const BlockHalf& half, int error) {
  return tr("ядро не приняло %@: %@", half.text,
            error < 0 ? tr("нет ответа") : std::generic_category().message(error));
}

template <std::size_t N>
std::optional<std::string> changeBlockHalves(RtnetlinkChannel& kernel, const BlockHalf (&halves)[N],
                                             bool add, std::uint32_t& sequence) {
  for (const BlockHalf& half : halves) {
    const int error = changeBlockHalf(kernel, half, add, ++sequence);
    // In place already, or gone already: what the change was for. A
    // kernel without IPv6 has no IPv6 to hold back.
    if (error == 0 || (add && error == EEXIST) || (!add && (error == ESRCH || error == ENOENT)))
      continue;
    if (half.family == AF_INET6 && error == EAFNOSUPPORT) continue;
    return blockRefusal(half, error);
  }
  return std::nullopt;
}

}  // namespace

NetlinkExitBlocking::NetlinkExitBlocking(RtnetlinkOpening open) : open_(std::move(open)) {}

std::optional<std::string> NetlinkExitBlocking::raise() {
  RtnetlinkChannelOrError opened = open_();
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  RtnetlinkChannel& kernel = *std::get<std::unique_ptr<RtnetlinkChannel>>(opened);
  std::uint32_t sequence = 0;
  std::optional<std::string> failure = changeBlockHalves(kernel, kIPv4Halves, true, sequence);
  if (std::optional<std::string> ipv6 = changeBlockHalves(kernel, kIPv6Halves, true, sequence);
      ipv6 && !failure)
    failure = ipv6;
  return failure;
}

std::optional<std::string> NetlinkExitBlocking::liftIPv6() {
  RtnetlinkChannelOrError opened = open_();
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  RtnetlinkChannel& kernel = *std::get<std::unique_ptr<RtnetlinkChannel>>(opened);
  std::uint32_t sequence = 0;
  return changeBlockHalves(kernel, kIPv6Halves, false, sequence);
}

}  // namespace pelorin
