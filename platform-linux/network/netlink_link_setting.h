#pragma once

#include "core/platform/kernel_link_setting.h"

namespace pelorin {

// Over an rtnetlink socket opened for each call in the network namespace of
// the calling thread: the address as one RTM_NEWADDR (created or replaced),
// then, once the kernel took it, the MTU and up as one RTM_NEWLINK, each
// answered before the next. Safe from several threads at once.
class NetlinkLinkSetting final : public KernelLinkSetting {
 public:
  bool setAddressAndLink(const std::string& interface, IPv4Address address, std::int64_t prefix,
                         std::int64_t mtu) override;
};

}  // namespace pelorin
