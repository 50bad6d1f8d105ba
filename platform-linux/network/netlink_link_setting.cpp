/*
 * Sets an interface's IPv4 address, then its MTU and up flag, as two rtnetlink requests built in
 * stack buffers and sent over one channel opened for the call. Arguments and the interface index
 * are checked before the channel is opened, so bad input sends no request. The link request goes
 * out only once the kernel has acknowledged the address. Nothing is rolled back: when the link
 * change is refused, the result is false but the address stays.
 */
#include "platform-linux/network/netlink_link_setting.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <limits>
#include <variant>

#include "platform-linux/network/rtnetlink_socket.h"

namespace pelorin {

namespace {

// Answers are matched to requests by these numbers, so two requests sharing a channel need
// different ones.
constexpr std::uint32_t kAddressSequence = 1;
constexpr std::uint32_t kLinkSequence = 2;

// Sends the request and waits for the kernel's acknowledgement of it: true
// when it reports no error.
bool acknowledged(RtnetlinkChannel& kernel, const nlmsghdr* request) {
  return kernelVerdictOn(kernel, *request).kind == KernelVerdict::Kind::done;
}

}  // namespace

NetlinkLinkSetting::NetlinkLinkSetting(RtnetlinkOpening open) : open_(std::move(open)) {}

bool NetlinkLinkSetting::setAddressAndLink(const std::string& interface, IPv4Address address,
                                           std::int64_t prefix, std::int64_t mtu) {
  // These ranges keep the later casts exact: the prefix fits an unsigned char and the MTU a 32-bit
  // attribute.
  if (prefix < 0 || prefix > 32 || mtu <= 0 || mtu > std::numeric_limits<std::int32_t>::max())
    return false;
  // IF_NAMESIZE counts the terminating null, so with its value of 16 the longest name accepted has
  // 15 characters.
  if (interface.empty() || interface.size() >= IF_NAMESIZE) return false;
  const unsigned index = ::if_nametoindex(interface.c_str());
  if (index == 0) return false;
  RtnetlinkChannelOrError opened = open_();
  auto* channel = std::get_if<std::unique_ptr<RtnetlinkChannel>>(&opened);
  if (channel == nullptr) return false;
  RtnetlinkChannel& kernel = **channel;

  // The address as `ip addr replace` gives it: local and peer address
  // alike, no broadcast, host scope only for loopback addresses.
  const auto octets = address.octets();
  // Must have room for each attribute appended below: 24 bytes for header and ifaddrmsg, plus 8
  // for each 4-byte attribute, 40 in all.
  alignas(nlmsghdr) char addressRequest[NLMSG_SPACE(sizeof(ifaddrmsg)) + 2 * RTA_SPACE(4)] = {};
  auto* addressHeader = reinterpret_cast<nlmsghdr*>(addressRequest);
  addressHeader->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  addressHeader->nlmsg_type = RTM_NEWADDR;
  addressHeader->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE;
  addressHeader->nlmsg_seq = kAddressSequence;
  auto* addressMessage = static_cast<ifaddrmsg*>(NLMSG_DATA(addressHeader));
  addressMessage->ifa_family = AF_INET;
  addressMessage->ifa_prefixlen = static_cast<unsigned char>(prefix);
  addressMessage->ifa_scope = octets[0] == 127 ? RT_SCOPE_HOST : RT_SCOPE_UNIVERSE;
  addressMessage->ifa_index = index;
  appendNetlinkAttribute(addressHeader, IFA_LOCAL, octets.data(), octets.size());
  appendNetlinkAttribute(addressHeader, IFA_ADDRESS, octets.data(), octets.size());
  if (!acknowledged(kernel, addressHeader)) return false;

  // MTU and up in one change, as `ip link set ... mtu ... up`.
  const auto linkMTU = static_cast<std::uint32_t>(mtu);
  alignas(nlmsghdr) char linkRequest[NLMSG_SPACE(sizeof(ifinfomsg)) + RTA_SPACE(4)] = {};
  auto* linkHeader = reinterpret_cast<nlmsghdr*>(linkRequest);
  linkHeader->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  linkHeader->nlmsg_type = RTM_NEWLINK;
  linkHeader->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  linkHeader->nlmsg_seq = kLinkSequence;
  auto* linkMessage = static_cast<ifinfomsg*>(NLMSG_DATA(linkHeader));
  linkMessage->ifi_family = AF_UNSPEC;
  linkMessage->ifi_index = static_cast<int>(index);
  linkMessage->ifi_flags = IFF_UP;
  // The mask of flags to change: only IFF_UP is touched, the interface's other flags stay as they
  // are.
  linkMessage->ifi_change = IFF_UP;
  appendNetlinkAttribute(linkHeader, IFLA_MTU, &linkMTU, sizeof linkMTU);
  return acknowledged(kernel, linkHeader);
}

}  // namespace pelorin
