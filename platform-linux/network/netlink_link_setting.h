#pragma once

#include "core/platform/kernel_link_setting.h"
#include "platform-linux/network/rtnetlink_channel.h"

namespace pelorin {

// Over an rtnetlink channel opened for each call (by default the kernel's
// socket in the network namespace of the calling thread): the address as one RTM_NEWADDR (created
// or replaced), then, once the kernel took it, the MTU and up as one RTM_NEWLINK, each answered
// before the next. Safe from several threads at once.
class NetlinkLinkSetting final : public KernelLinkSetting {
 public:
  explicit NetlinkLinkSetting(RtnetlinkOpening open = openKernelRtnetlink);

  bool setAddressAndLink(const std::string& interface, IPv4Address address, std::int64_t prefix,
                         std::int64_t mtu) override;

 private:
  const RtnetlinkOpening open_;
};

}  // namespace pelorin
