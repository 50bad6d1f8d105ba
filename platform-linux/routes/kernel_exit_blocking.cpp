/*
 * Turns each call into route changes on one freshly opened rtnetlink channel, one request per
 * half, reading the kernel's verdict on each before the next goes out. changeBlockHalf builds and
 * sends the request, changeStands decides whether the verdict meets the call's purpose, and
 * blockRefusal words one that does not. raise and liftIPv6 go through changeBlockHalves, which
 * stops at a family's first failure; lift walks all four halves itself so that none is skipped.
 */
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

// The array has room for an IPv6 address; size says how many of its bytes go into the request, 4
// for IPv4 and 16 for IPv6.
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

// The kernel's verdict on one change of one half.
KernelVerdict changeBlockHalf(RtnetlinkChannel& kernel, const BlockHalf& half, bool add,
                              std::uint32_t sequence) {
  alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(rtmsg)) + RTA_SPACE(16) + RTA_SPACE(4)] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  header->nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
  // NLM_F_ACK makes the kernel answer a success too. With NLM_F_EXCL an add over a half already
  // there changes nothing and comes back as EEXIST, which changeStands takes as done.
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  header->nlmsg_seq = sequence;
  auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
  route->rtm_family = half.family;
  route->rtm_dst_len = 1;
  route->rtm_table = RT_TABLE_MAIN;
  route->rtm_protocol = static_cast<unsigned char>(LinuxRouting::routeProtocol);
  // For a delete, RT_SCOPE_NOWHERE matches an IPv4 route of any scope. The protocol and metric
  // still have to match, so a route to the same prefix at another metric stays.
  route->rtm_scope = add ? RT_SCOPE_UNIVERSE : RT_SCOPE_NOWHERE;
  route->rtm_type = RTN_UNREACHABLE;
  appendNetlinkAttribute(header, RTA_DST, half.destination.data(), half.size);
  const auto metric = static_cast<std::uint32_t>(LinuxRouting::blockMetric);
  appendNetlinkAttribute(header, RTA_PRIORITY, &metric, sizeof metric);
  return kernelVerdictOn(kernel, *header);
}

// Whether the change stands done: in place already, or gone already, is
// what it was for, and a kernel without IPv6 has no IPv6 to hold back.
bool changeStands(const BlockHalf& half, bool add, const KernelVerdict& verdict) {
  switch (verdict.kind) {
    case KernelVerdict::Kind::done:
      return true;
    case KernelVerdict::Kind::refused:
      if (add ? verdict.error == EEXIST : verdict.error == ESRCH || verdict.error == ENOENT)
        return true;
      return half.family == AF_INET6 && verdict.error == EAFNOSUPPORT;
    // Without a readable verdict the change may or may not have happened, so it does not count as
    // standing.
    case KernelVerdict::Kind::malformed:
    case KernelVerdict::Kind::unanswered:
      break;
  }
  return false;
}

std::string blockRefusal(const BlockHalf& half, const KernelVerdict& verdict) {
  std::string reason;
  switch (verdict.kind) {
    case KernelVerdict::Kind::refused:
      reason = std::generic_category().message(verdict.error);
      break;
    case KernelVerdict::Kind::malformed:
      reason = tr("искажённый ответ");
      break;
    case KernelVerdict::Kind::done:
    case KernelVerdict::Kind::unanswered:
      reason = tr("нет ответа");
      break;
  }
  return tr("ядро не приняло %@: %@", half.text, reason);
}

// sequence is the caller's counter, so the numbers run on from one family to the next: a raise
// without a failure sends 1 and 2 for IPv4, then 3 and 4 for IPv6.
template <std::size_t N>
std::optional<std::string> changeBlockHalves(RtnetlinkChannel& kernel, const BlockHalf (&halves)[N],
                                             bool add, std::uint32_t& sequence) {
  for (const BlockHalf& half : halves) {
    const KernelVerdict verdict = changeBlockHalf(kernel, half, add, ++sequence);
    if (!changeStands(half, add, verdict)) return blockRefusal(half, verdict);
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
  // IPv6's halves are tried even after an IPv4 failure, and IPv4's text is the one kept when both
  // fail.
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

std::optional<std::string> NetlinkExitBlocking::lift() {
  RtnetlinkChannelOrError opened = open_();
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  RtnetlinkChannel& kernel = *std::get<std::unique_ptr<RtnetlinkChannel>>(opened);
  std::uint32_t sequence = 0;
  // Each half is tried, whatever became of the one before.
  std::optional<std::string> failure;
  for (const BlockHalf& half : {kIPv4Halves[0], kIPv4Halves[1], kIPv6Halves[0], kIPv6Halves[1]}) {
    const KernelVerdict verdict = changeBlockHalf(kernel, half, false, ++sequence);
    if (!changeStands(half, false, verdict) && !failure) failure = blockRefusal(half, verdict);
  }
  return failure;
}

}  // namespace pelorin
