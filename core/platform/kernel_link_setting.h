#pragma once

#include <cstdint>
#include <string>

#include "core/net/ipv4_address.h"

namespace pelorin {

// Gives a tunnel's interface its address and brings it up without starting
// a program.
class KernelLinkSetting {
 public:
  virtual ~KernelLinkSetting() = default;

  // What `ip -4 addr replace <address>/<prefix> dev <interface>` and then
  // `ip link set dev <interface> mtu <mtu> up` do. True when the kernel took
  // both; false when it could not be asked, refused either step or did not
  // answer: the caller then runs ip, which sets what is left and says why
  // in its own way.
  virtual bool setAddressAndLink(const std::string& interface, IPv4Address address,
                                 std::int64_t prefix, std::int64_t mtu) = 0;
};

}  // namespace pelorin
