#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

class JSONReader;

// An interface address with the prefix length of its network; the address
// keeps its host bits (192.168.1.23/24). Subnets are compared but not ordered.
struct IPv4Subnet {
  IPv4Address address;
  int prefixLength = 32;

  // Whether the address lies in the subnet's network (both sides masked). A
  // prefix length outside 0-32 matches nothing.
  bool contains(IPv4Address other) const;

  // Always with the prefix: "192.168.1.23/24", "10.0.0.1/32".
  std::string description() const;
  std::string text() const { return description(); }

  // JSON form: {"address": "192.168.1.23", "prefixLength": 24}; both keys
  // are required, others are ignored. A prefix length outside 0-32 fails
  // with "Не сеть IPv4: %@".
  JSONValue toJSON(JSONDates dates) const;
  static IPv4Subnet fromJSON(const JSONReader& reader);

  friend bool operator==(const IPv4Subnet&, const IPv4Subnet&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::IPv4Subnet> {
  std::size_t operator()(const pelorin::IPv4Subnet& subnet) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{subnet.address.value} << 8) ^
                                      static_cast<std::uint64_t>(subnet.prefixLength));
  }
};
